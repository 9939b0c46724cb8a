#include "db/db_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/civil_date.h"
#include "base/number_text.h"

namespace brevant {

namespace {

// Decimal exponents from -4 to this bound minus one are written positionally.
constexpr int kPlainExponentLimit = 6;

// Writes the shortest round-trip text of `value` when it is one of the common cases of a database
// double (at least 1e-4 and below 1e6 in magnitude, with at most 9 fraction digits) and returns its
// end, or returns null for the general code. Below 1e6 a double's spacing is under 1.2e-10, so at
// up to 9 fraction digits at most one decimal reads back as `value`, and rounding value * 10^k (off
// by far less than 0.5) finds it; the division by an exact power of ten, rounded once, is the value
// that decimal reads back as. Trying k = 0, 1, ... gives the fewest digits first.
char* putCommonDouble(char* out, double value) {
  static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static constexpr int64_t kIntegerPowers[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000,
                                               100'000'000, 1'000'000'000};
  double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e6)) return nullptr;
  for (int k = 0; k < 10; ++k) {
    auto scaled = static_cast<int64_t>(std::llround(magnitude * kPowers[k]));
    if (static_cast<double>(scaled) / kPowers[k] != magnitude) continue;
    if (std::signbit(value)) *out++ = '-';
    out = std::to_chars(out, out + 24, scaled / kIntegerPowers[k]).ptr;
    if (k > 0) {
      *out++ = '.';
      int64_t fraction = scaled % kIntegerPowers[k];
      for (int digit = k - 1; digit >= 0; --digit) {
        out[digit] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
      }
      out += k;
    }
    return out;
  }
  return nullptr;
}

std::string decimalText(const DbDecimal& d) {
  std::string digits = d.digits;
  std::string intPart, fraction;
  if (d.exponent >= 0) {
    intPart = digits + std::string(d.exponent, '0');
  } else {
    size_t fracLen = static_cast<size_t>(-static_cast<int64_t>(d.exponent));
    if (digits.size() < fracLen) digits.insert(0, fracLen - digits.size(), '0');
    intPart = digits.substr(0, digits.size() - fracLen);
    fraction = digits.substr(digits.size() - fracLen);
  }
  size_t firstNonZero = intPart.find_first_not_of('0');
  intPart = firstNonZero == std::string::npos ? "" : intPart.substr(firstNonZero);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = d.negative ? "-" : "";
  out += intPart.empty() ? "0" : intPart;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string wideIntegerText(__int128 value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  // Work on the unsigned magnitude so the most negative value does not overflow.
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

// Result tables format a time for every row of a date column, so times are written into a stack
// buffer by hand instead of going through a format string.

// Writes `value` in decimal, zero-padded on the left to `width` digits, and returns the end.
char* putDigits(char* out, int64_t value, int width) {
  static constexpr uint32_t kLimits[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000,
                                         1'000'000'000};
  // The usual case: the value fits the width exactly; two digits (every field but the year and the
  // fraction) go straight out.
  if (width == 2 && value >= 0 && value < 100) {
    const auto v = static_cast<uint32_t>(value);
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
  }
  if (value >= 0 && width < 10 && value < kLimits[width]) {
    auto v = static_cast<uint32_t>(value);
    for (int i = width - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    return out + width;
  }
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  int length = static_cast<int>(end - digits);
  for (; length < width; --width) *out++ = '0';
  return std::copy(digits, end, out);
}

char* putOffset(char* out, int offsetSeconds) {
  int minutes = offsetSeconds / 60;
  *out++ = minutes < 0 ? '-' : '+';
  minutes = std::abs(minutes);
  out = putDigits(out, minutes / 60, 2);
  return putDigits(out, minutes % 60, 2);
}

}  // namespace

void appendDbDoubleText(std::string& out, double value) {
  char buffer[48];
  if (char* end = putCommonDouble(buffer, value)) out.append(buffer, end);
  else out += shortestNumberText(value, kPlainExponentLimit);
}

void appendDbTimeText(std::string& out, const DbTime& t) {
  // Room for the widest fields: 20 characters of year, five of up to 11 and the offset twice.
  char buffer[128];
  char* p = buffer;
  if (t.year < 0) *p++ = '-';
  p = putDigits(p, t.year < 0 ? -t.year : t.year, 4);
  *p++ = '-';
  p = putDigits(p, t.month, 2);
  *p++ = '-';
  p = putDigits(p, t.day, 2);
  *p++ = ' ';
  p = putDigits(p, t.hour, 2);
  *p++ = ':';
  p = putDigits(p, t.minute, 2);
  *p++ = ':';
  p = putDigits(p, t.second, 2);
  if (t.nanosecond != 0) {
    *p++ = '.';
    char* start = p;
    p = putDigits(p, t.nanosecond, 9);
    while (p > start && p[-1] == '0') --p;
  }
  *p++ = ' ';
  p = putOffset(p, t.offsetSeconds);
  *p++ = ' ';
  if (t.zoneName.empty()) p = putOffset(p, t.offsetSeconds);
  out.append(buffer, p);
  out += t.zoneName;
}

namespace {

void appendInteger(std::string& out, int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

int daysInMonth(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// A small cursor over the text of a date column; each read consumes what it matched.
class TimeTextReader {
 public:
  explicit TimeTextReader(std::string_view text) : rest_(text) {}

  bool atEnd() const { return rest_.empty(); }

  bool literal(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Exactly `count` digits.
  std::optional<int> fixedDigits(size_t count) {
    if (rest_.size() < count) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!isDigit(rest_[i])) return std::nullopt;
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(count);
    return value;
  }

  // One digit, or two when a second follows.
  std::optional<int> oneOrTwoDigits() {
    if (rest_.empty() || !isDigit(rest_[0])) return std::nullopt;
    return fixedDigits(rest_.size() >= 2 && isDigit(rest_[1]) ? 2 : 1);
  }

  // An optional fraction after "." or ",": nanoseconds, digits past the ninth dropped.
  int fraction() {
    if (rest_.size() < 2 || (rest_[0] != '.' && rest_[0] != ',') || !isDigit(rest_[1])) return 0;
    size_t n = 1;
    int nanos = 0;
    int scale = 100'000'000;
    while (n < rest_.size() && isDigit(rest_[n])) {
      nanos += (rest_[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    rest_.remove_prefix(n);
    return nanos;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view rest_;
};

// Reads one of the forms parseDbTimeText accepts. They share their beginnings (date, then hour and
// minute, then seconds, then offset), so one pass reads as far as the text goes and where it ends
// tells the form.
// Fills `t` (a zero time) and returns true, or returns false when the text has no such form.
bool parseTimeText(std::string_view text, DbTime& t) {
  TimeTextReader in(text);
  auto year = in.fixedDigits(4);
  if (!year || !in.literal('-')) return false;
  auto month = in.fixedDigits(2);
  if (!month || !in.literal('-')) return false;
  auto day = in.fixedDigits(2);
  if (!day) return false;
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*month, *year)) return false;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  if (in.atEnd()) return true;
  if (!in.literal(' ') && !in.literal('T')) return false;
  auto hour = in.oneOrTwoDigits();
  if (!hour || *hour > 23 || !in.literal(':')) return false;
  auto minute = in.fixedDigits(2);
  if (!minute || *minute > 59) return false;
  t.hour = *hour;
  t.minute = *minute;
  if (in.atEnd()) return true;
  if (!in.literal(':')) return false;
  auto second = in.fixedDigits(2);
  if (!second || *second > 59) return false;
  t.second = *second;
  t.nanosecond = in.fraction();
  if (in.atEnd()) return true;
  int sign = in.literal('+') ? 1 : in.literal('-') ? -1 : 0;
  if (sign == 0) return false;
  auto hh = in.fixedDigits(2);
  if (!hh || !in.literal(':')) return false;
  auto mm = in.fixedDigits(2);
  if (!mm || !in.atEnd()) return false;
  t.offsetSeconds = sign * (*hh * 3600 + *mm * 60);
  if (t.offsetSeconds != 0) t.zoneName.clear();
  return true;
}

}  // namespace

DbTime DbTime::fromUnix(int64_t unixSeconds, int nanosecond, int offsetSeconds, std::string zoneName) {
  int64_t local = unixSeconds + offsetSeconds;
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secondOfDay = local - days * 86400;
  DbTime t;
  civilDateFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(secondOfDay / 3600);
  t.minute = static_cast<int>(secondOfDay / 60 % 60);
  t.second = static_cast<int>(secondOfDay % 60);
  t.nanosecond = nanosecond;
  t.offsetSeconds = offsetSeconds;
  t.zoneName = std::move(zoneName);
  return t;
}

DbTime parseDbTimeText(std::string_view text) {
  std::string_view view = text;
  if (!view.empty() && view.back() == 'Z') view.remove_suffix(1);
  DbTime t;
  if (!parseTimeText(view, t)) t = DbTime{};
  return t;
}

void appendDbBytesText(std::string& out, std::string_view bytes) {
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    char digits[4];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<unsigned char>(bytes[i])).ptr);
  }
  out += ']';
}

void appendDbValueText(std::string& out, const DbValue& value) {
  struct Appender {
    std::string& out;
    void operator()(std::monostate) const {}
    void operator()(int64_t v) const { appendInteger(out, v); }
    void operator()(DbNarrowInteger v) const { appendInteger(out, v.value); }
    void operator()(const DbWideInteger& v) const { out += wideIntegerText(v.value); }
    void operator()(double v) const { appendDbDoubleText(out, v); }
    void operator()(float v) const { out += shortestFloatText(v, kPlainExponentLimit); }
    void operator()(const DbDecimal& v) const { out += decimalText(v); }
    void operator()(const std::string& v) const { out += v; }
    void operator()(const DbBytes& v) const { appendDbBytesText(out, v.data); }
    void operator()(bool v) const { out += v ? "true" : "false"; }
    void operator()(const DbTime& v) const { appendDbTimeText(out, v); }
  };
  std::visit(Appender{out}, value);
}

std::string formatDbValue(const DbValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  std::string out;
  appendDbValueText(out, value);
  return out;
}

}  // namespace brevant
