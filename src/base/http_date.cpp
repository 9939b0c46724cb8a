/*
 * Turns Unix seconds into IMF-fixdate text and the date texts of clients back into seconds. Each
 * accepted form has its own parse function, which moves a DateReader over the text field by field,
 * fills a DateFields, and checks once at the end that nothing failed and nothing is left over.
 * toTime then checks the ranges and counts the days. The last parsed text and the text of the
 * current second are kept per thread, so neither needs a lock.
 */
#include "base/http_date.h"

#include <array>
#include <ctime>

#include "base/civil_date.h"

namespace brevant {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Needs a month from 1 to 12, since it indexes the table with month - 1.
unsigned daysIn(unsigned month, int64_t year) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only and ignores the locale; other bytes come back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A cursor over the date text with the matching rules of a layout-driven time parser: a blank in the
// layout stands for one or more blanks, names match without case, two-digit fields may be fixed or not.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : rest_(text) {}

  bool failed() const { return failed_; }
  // The one check a parse function makes: it is false after a failure at any step and also when
  // text follows the date.
  bool atEnd() const { return !failed_ && rest_.empty(); }

  void literal(std::string_view expected) {
    for (size_t i = 0; i < expected.size() && !failed_;) {
      if (expected[i] == ' ') {
        // A blank also matches the end of the text; the step that follows it then fails for want
        // of characters.
        if (!rest_.empty() && rest_.front() != ' ') return fail();
        while (i < expected.size() && expected[i] == ' ') ++i;
        while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
        continue;
      }
      if (rest_.empty() || rest_.front() != expected[i]) return fail();
      rest_.remove_prefix(1);
      ++i;
    }
  }

  // Index of the first name that the text begins with (case-insensitive), or -1 (and failed).
  template <size_t N>
  int name(const std::array<std::string_view, N>& names) {
    if (failed_) return -1;
    for (size_t i = 0; i < N; ++i) {
      std::string_view n = names[i];
      // A name needs no delimiter after it: "Sunday" matches the short name "Sun", and it is the
      // ", " read next that fails on the "d" and sends the text on to the RFC 850 form.
      if (rest_.size() < n.size()) continue;
      bool same = true;
      for (size_t k = 0; k < n.size() && same; ++k) same = lower(rest_[k]) == lower(n[k]);
      if (same) {
        rest_.remove_prefix(n.size());
        return static_cast<int>(i);
      }
    }
    fail();
    return -1;
  }

  // One or two digits; with `fixed` exactly two.
  int twoDigits(bool fixed) {
    if (failed_ || rest_.empty() || !isDigit(rest_[0])) return fail(), 0;
    // A single digit is taken alone when the width is free, so "8:49" gives 8 and leaves ":49".
    if (rest_.size() < 2 || !isDigit(rest_[1])) {
      if (fixed) return fail(), 0;
      int v = rest_[0] - '0';
      rest_.remove_prefix(1);
      return v;
    }
    int v = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    return v;
  }

  int fourDigitYear() {
    if (failed_ || rest_.size() < 4) return fail(), 0;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (!isDigit(rest_[i])) return fail(), 0;
      v = v * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(4);
    return v;
  }

  // Seconds, then an optional fraction ("." or "," and digits) whose first nine digits count.
  int seconds(int32_t& nanos) {
    int s = twoDigits(true);
    if (failed_) return 0;
    // A point without a digit after it is left in place, so the next literal rejects the text.
    if (rest_.size() >= 2 && (rest_[0] == '.' || rest_[0] == ',') && isDigit(rest_[1])) {
      size_t n = 1;
      int32_t value = 0;
      int digits = 0;
      while (n < rest_.size() && isDigit(rest_[n])) {
        // Digits past the ninth are consumed but not counted, which keeps the value below
        // 1,000,000,000 and so within int32_t.
        if (digits < 9) {
          value = value * 10 + (rest_[n] - '0');
          ++digits;
        }
        ++n;
      }
      while (digits < 9) value *= 10, ++digits;
      // Scaled to nine digits by now: ".5" gives 500000000 and ".123456789012" gives 123456789.
      nanos = value;
      rest_.remove_prefix(n);
    }
    return s;
  }

  // A zone name of the RFC 850 form: "UTC", "GMT" with an optional hour offset, or three to five
  // upper-case letters (four or five ending in "T"). Its offset is not applied.
  void zone() {
    if (failed_) return;
    if (rest_.substr(0, 3) == "UTC") return rest_.remove_prefix(3);
    if (rest_.substr(0, 4) == "ChST" || rest_.substr(0, 4) == "MeST") return rest_.remove_prefix(4);
    if (rest_.substr(0, 3) == "GMT") {
      rest_.remove_prefix(3);
      if (!rest_.empty() && (rest_[0] == '+' || rest_[0] == '-')) {
        size_t n = 1;
        int64_t hours = 0;
        while (n < rest_.size() && isDigit(rest_[n]) && hours <= 100) hours = hours * 10 + (rest_[n++] - '0');
        // An offset above 23 stays unread, so "GMT+123" fails at the end check while "GMT+5" is
        // consumed whole. The loop stops once hours passes 100, so a long run of digits cannot
        // overflow it.
        if (n > 1 && hours <= 23) rest_.remove_prefix(n);
      }
      return;
    }
    // Counts up to six capitals, one more than the longest accepted name, so that a longer run is
    // refused rather than cut to five.
    size_t upper = 0;
    while (upper < rest_.size() && upper < 6 && rest_[upper] >= 'A' && rest_[upper] <= 'Z') ++upper;
    if (upper == 3 || (upper == 4 && (rest_[3] == 'T' || rest_.substr(0, 4) == "WITA")) ||
        (upper == 5 && rest_[4] == 'T')) {
      return rest_.remove_prefix(upper);
    }
    fail();
  }

 private:
  // Failure is sticky: the reading steps do nothing more once it is set and return 0 or -1, so
  // callers need not test after each one.
  void fail() { failed_ = true; }
  std::string_view rest_;
  bool failed_ = false;
};

struct DateFields {
  int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
};

// Checks the ranges that the reader leaves open, then combines the fields: 6 November 1994
// 08:49:37 is day 9075, and 9075 * 86400 + 31777 gives 784111777. A second of 60 is refused.
std::optional<HttpTime> toTime(const DateFields& f) {
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  if (f.day < 1 || static_cast<unsigned>(f.day) > daysIn(static_cast<unsigned>(f.month), f.year)) {
    return std::nullopt;
  }
  int64_t days = daysFromCivilDate(f.year, f.month, f.day);
  return HttpTime{days * 86400 + f.hour * 3600 + f.minute * 60 + f.second, f.nanos};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<HttpTime> parseImfFixdate(std::string_view text) {
  DateReader in(text);
  DateFields f;
  // The day name has to be a known one, but its index is dropped and not compared with the date.
  in.name(kShortDays);
  in.literal(", ");
  f.day = in.twoDigits(true);
  in.literal(" ");
  f.month = in.name(kShortMonths) + 1;
  in.literal(" ");
  f.year = in.fourDigitYear();
  in.literal(" ");
  f.hour = in.twoDigits(false);
  in.literal(":");
  f.minute = in.twoDigits(true);
  in.literal(":");
  f.second = in.seconds(f.nanos);
  in.literal(" GMT");
  // Must come before toTime: an unknown month name leaves f.month at 0, which daysIn cannot index.
  if (!in.atEnd()) return std::nullopt;
  return toTime(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<HttpTime> parseRfc850(std::string_view text) {
  DateReader in(text);
  DateFields f;
  in.name(kLongDays);
  in.literal(", ");
  f.day = in.twoDigits(true);
  in.literal("-");
  f.month = in.name(kShortMonths) + 1;
  in.literal("-");
  int yy = in.twoDigits(true);
  // Two-digit years pivot at 69: "69" is 1969, "94" is 1994 and "68" is 2068.
  f.year = yy >= 69 ? 1900 + yy : 2000 + yy;
  in.literal(" ");
  f.hour = in.twoDigits(false);
  in.literal(":");
  f.minute = in.twoDigits(true);
  in.literal(":");
  f.second = in.seconds(f.nanos);
  in.literal(" ");
  in.zone();
  if (!in.atEnd()) return std::nullopt;
  return toTime(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<HttpTime> parseAsctime(std::string_view text) {
  DateReader in(text);
  DateFields f;
  in.name(kShortDays);
  in.literal(" ");
  f.month = in.name(kShortMonths) + 1;
  in.literal(" ");
  // The day is space-padded: the blank above took every blank already.
  f.day = in.twoDigits(false);
  in.literal(" ");
  f.hour = in.twoDigits(false);
  in.literal(":");
  f.minute = in.twoDigits(true);
  in.literal(":");
  f.second = in.seconds(f.nanos);
  in.literal(" ");
  f.year = in.fourDigitYear();
  if (!in.atEnd()) return std::nullopt;
  return toTime(f);
}

// Needs a value below 100; a larger one would give a first character that is no digit.
void appendTwo(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

std::string formatHttpDate(int64_t unixSeconds) {
  int64_t days = unixSeconds / 86400;
  int64_t secs = unixSeconds % 86400;
  // Division truncates toward zero, so times before 1970 are moved to the floor: -1 becomes day -1
  // and second 86399, which is 23:59:59 on 31 December 1969.
  if (secs < 0) secs += 86400, --days;
  int64_t year = 0;
  int month = 0, day = 0;
  civilDateFromDays(days, year, month, day);
  // days % 7 lies between -6 and 6, and adding 11 (4 for Thursday plus 7) keeps the sum positive:
  // day 0 gives 4, "Thu", and day -1 gives 3, "Wed".
  const int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  std::string out;
  out.reserve(29);
  out.append(kShortDays[static_cast<size_t>(weekday)]);
  out.append(", ");
  appendTwo(out, static_cast<unsigned>(day));
  out.push_back(' ');
  out.append(kShortMonths[static_cast<size_t>(month - 1)]);
  out.push_back(' ');
  std::string digits = std::to_string(year < 0 ? -year : year);
  if (year < 0) out.push_back('-');
  // Pads the year to four digits after any sign, so 99 is written as "0099".
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out.append(digits);
  out.push_back(' ');
  appendTwo(out, static_cast<unsigned>(secs / 3600));
  out.push_back(':');
  appendTwo(out, static_cast<unsigned>(secs / 60 % 60));
  out.push_back(':');
  appendTwo(out, static_cast<unsigned>(secs % 60));
  out.append(" GMT");
  return out;
}

std::optional<HttpTime> parseHttpDate(std::string_view text) {
  // A client revalidating a file sends the date it was given, again and again: the last text parsed
  // on this thread is remembered with its result.
  constexpr size_t kRemembered = 64;
  thread_local std::string lastText;
  thread_local std::optional<HttpTime> lastTime;
  // An empty lastText means that nothing is remembered yet. A text that could not be read is
  // remembered too, with std::nullopt as its result.
  if (!lastText.empty() && text == lastText) return lastTime;
  std::optional<HttpTime> t = parseImfFixdate(text);
  if (!t) t = parseRfc850(text);
  if (!t) t = parseAsctime(text);
  // A longer text is parsed each time and leaves the remembered pair as it was, so the thread
  // never keeps a large string.
  if (!text.empty() && text.size() <= kRemembered) {
    lastText.assign(text);
    lastTime = t;
  }
  return t;
}

std::string_view currentHttpDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cachedText;
  std::time_t now = std::time(nullptr);
  // Tests for a different second, not a later one, so a clock set back also renews the text.
  if (now != cachedSecond) {
    cachedSecond = now;
    cachedText = formatHttpDate(now);
  }
  return cachedText;
}

}  // namespace brevant
