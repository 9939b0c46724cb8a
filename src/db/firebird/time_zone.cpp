// Our own reader rather than a general time zone library such as cctz: cctz 2.3 (Debian 12) uses a
// file's closing rule text only to continue a table that already ends in that rule, so a file with
// no transitions keeps its first type for ever instead of following the rule, a rule text that names
// other offsets than the table's last type is ignored, and rule texts without dates ("EST5EDT") are
// not read at all. It also accepts unknown TZif versions, refuses the leap-second ("right/") files,
// and keeps every file it has read, or failed to read, for the life of the process.
#include "db/firebird/time_zone.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace brevant {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 10 MiB; readZoneFile gives up once it has read more than this.
constexpr size_t kMaxZoneFileSize = 10 << 20;

// Rounds toward minus infinity where C++ division rounds toward zero: floorDiv(-1, 86400) is -1,
// so the second before 1970 falls on day -1 and not on day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// ---- The POSIX TZ rule that extends a zone file past its last transition ("CET-1CEST,M3.5.0,M10.5.0/3").

struct DateRule {
  enum Kind { Julian, DayOfYear, MonthWeekDay } kind = Julian;
  int day = 0;
  int week = 0;
  int month = 0;
  // Stays at 02:00 when the date has no "/time" part. A written time may be negative or exceed 24
  // hours, since ruleOffset reads it.
  int time = 2 * 3600;  // seconds after local midnight
};

// Takes decimal digits off the front of `s`. The limit is checked after each digit, so a long run
// of digits ends the loop before `value` can overflow; `s` moves forward only on success.
std::optional<int> ruleNumber(std::string_view& s, int min, int max) {
  size_t i = 0;
  int value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i] - '0');
    if (value > max) return std::nullopt;
    ++i;
  }
  if (i == 0 || value < min) return std::nullopt;
  s.remove_prefix(i);
  return value;
}

// A zone name: three or more characters up to a digit, sign or comma, or anything between "<" and ">".
std::optional<std::string> ruleName(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s[0] == '<') {
    size_t close = s.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(s.substr(1, close - 1));
    s.remove_prefix(close + 1);
    return name;
  }
  size_t i = s.find_first_of("0123456789,-+");
  if (i == std::string_view::npos) i = s.size();
  if (i < 3) return std::nullopt;
  std::string name(s.substr(0, i));
  s.remove_prefix(i);
  return name;
}

// "[+|-]hh[:mm[:ss]]" in seconds, with the sign as written.
std::optional<int> ruleOffset(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The range is wider than a UTC offset needs because ruleDate reads the time after "/" with this
  // function too, and that may lie days away from the rule's date.
  auto hours = ruleNumber(s, 0, 24 * 7);
  if (!hours) return std::nullopt;
  int seconds = *hours * 3600;
  // The first round reads minutes, the second seconds; both are optional, and what follows stays
  // in `s` for the caller. "-1:30" gives 3600 + 1800 and, with the sign applied last, -5400.
  for (int factor : {60, 1}) {
    if (s.empty() || s[0] != ':') break;
    s.remove_prefix(1);
    auto part = ruleNumber(s, 0, 59);
    if (!part) return std::nullopt;
    seconds += *part * factor;
  }
  return negative ? -seconds : seconds;
}

// Reads one of three forms: "J60" counts days from 1 and leaves out February 29, a bare "59"
// counts from 0 and includes it, and "M3.5.0" is month, week and weekday with Sunday as 0. The
// text after the date is left for the caller.
std::optional<DateRule> ruleDate(std::string_view& s) {
  DateRule rule;
  if (s.empty()) return std::nullopt;
  if (s[0] == 'J') {
    s.remove_prefix(1);
    auto day = ruleNumber(s, 1, 365);
    if (!day) return std::nullopt;
    rule.kind = DateRule::Julian;
    rule.day = *day;
  } else if (s[0] == 'M') {
    s.remove_prefix(1);
    auto month = ruleNumber(s, 1, 12);
    if (!month || s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    auto week = ruleNumber(s, 1, 5);
    if (!week || s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    auto day = ruleNumber(s, 0, 6);
    if (!day) return std::nullopt;
    rule.kind = DateRule::MonthWeekDay;
    rule.month = *month;
    rule.week = *week;
    rule.day = *day;
  } else {
    auto day = ruleNumber(s, 0, 365);
    if (!day) return std::nullopt;
    rule.kind = DateRule::DayOfYear;
    rule.day = *day;
  }
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    auto time = ruleOffset(s);
    if (!time) return std::nullopt;
    rule.time = *time;
  }
  return rule;
}

// `month` must be 1 to 12, as it indexes the table directly; ruleDate lets no other value through.
int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && isLeapYear(year));
}

// Seconds from the start of `year` (UTC) to the moment the rule fires, for a zone `offset` east of UTC.
int64_t ruleMoment(int64_t year, const DateRule& rule, int offset) {
  int64_t day = 0;
  switch (rule.kind) {
    case DateRule::Julian:
      // J60 means March 1 in leap years too: its zero-based day is 59 in a common year, and the
      // added 1 steps over February 29 to give 60.
      day = rule.day - 1 + (isLeapYear(year) && rule.day >= 60);
      break;
    case DateRule::DayOfYear:
      day = rule.day;
      break;
    case DateRule::MonthWeekDay: {
      int64_t first = daysFromCivilDate(year, rule.month, 1);
      int weekdayOfFirst = static_cast<int>(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
      // Days from the 1st to the first wanted weekday. March 1, 2024 is a Friday (5), so for
      // Sunday (0) this is (0 - 5 + 7) % 7 = 2, which is March 3.
      int64_t d = (rule.day - weekdayOfFirst + 7) % 7;
      // Week 5 means the last such weekday, so the loop stops before it would leave the month:
      // from 2 it goes 9, 16, 23, 30 in March 2024, giving March 31.
      for (int w = 1; w < rule.week && d + 7 < daysInMonth(year, rule.month); ++w) d += 7;
      day = first - daysFromCivilDate(year, 1, 1) + d;
      break;
    }
  }
  // `offset` must be the one in force just before the change, since the rule's time is read off
  // that clock. For M3.5.0 in 2024 with offset 3600: 90 * 86400 + 7200 - 3600 = 7779600, which is
  // 01:00 UTC on March 31.
  return day * kSecondsPerDay + rule.time - offset;
}

}  // namespace

struct TimeZone::Rule {
  std::string stdName;
  int stdOffset = 0;  // east of UTC
  bool hasDst = false;
  std::string dstName;
  int dstOffset = 0;
  DateRule start;
  DateRule end;

  // nullopt when the text cannot be read (the zone then keeps its last table entry).
  static std::optional<Rule> parse(std::string_view text);
  Period period(int64_t lastTransition, int64_t sec) const;
};

// Consumes the text from left to right. "CET-1CEST,M3.5.0,M10.5.0/3" gives CET at +3600, CEST at
// +7200, a start at 02:00 on the last Sunday of March and an end at 03:00 on the last Sunday of
// October.
std::optional<TimeZone::Rule> TimeZone::Rule::parse(std::string_view text) {
  Rule r;
  auto stdName = ruleName(text);
  if (!stdName) return std::nullopt;
  auto stdOffsetWritten = ruleOffset(text);
  if (!stdOffsetWritten) return std::nullopt;
  r.stdName = *stdName;
  r.stdOffset = -*stdOffsetWritten;  // POSIX counts west of UTC as positive
  if (text.empty() || text[0] == ',') return r;
  auto dstName = ruleName(text);
  if (!dstName) return std::nullopt;
  r.dstName = *dstName;
  // Daylight time is one hour ahead of standard time unless the text gives its own offset.
  r.dstOffset = r.stdOffset + 3600;
  if (!text.empty() && text[0] != ',') {
    auto written = ruleOffset(text);
    if (!written) return std::nullopt;
    r.dstOffset = -*written;
  }
  // A rule without dates, such as "EST5EDT", gets the United States dates: second Sunday of March
  // to first Sunday of November.
  if (text.empty()) text = ",M3.2.0,M11.1.0";
  if (text[0] != ',' && text[0] != ';') return std::nullopt;
  text.remove_prefix(1);
  auto startRule = ruleDate(text);
  if (!startRule || text.empty() || text[0] != ',') return std::nullopt;
  text.remove_prefix(1);
  auto endRule = ruleDate(text);
  if (!endRule || !text.empty()) return std::nullopt;
  r.hasDst = true;
  r.start = *startRule;
  r.end = *endRule;
  return r;
}

// Finds the period around `sec` by working out both changes of its UTC year. Results are cut at
// the year's ends, so start or end can be January 1 with no change of offset there.
// `lastTransition` only matters for a rule without daylight time, which holds from then on.
TimeZone::Period TimeZone::Rule::period(int64_t lastTransition, int64_t sec) const {
  if (!hasDst) return Period{stdName, stdOffset, lastTransition, INT64_MAX, false};
  int64_t days = floorDiv(sec, kSecondsPerDay);
  int64_t year;
  int month, day;
  civilDateFromDays(days, year, month, day);
  int64_t yearStart = daysFromCivilDate(year, 1, 1) * kSecondsPerDay;
  int64_t secondOfYear = sec - yearStart;

  // Each change is read on the clock it ends: the start on standard time, the end on daylight
  // time.
  int64_t startSec = ruleMoment(year, start, stdOffset);
  int64_t endSec = ruleMoment(year, end, dstOffset);
  const std::string *standard = &stdName, *daylight = &dstName;
  int standardOffset = stdOffset, daylightOffset = dstOffset;
  bool daylightIsDst = true, standardIsDst = false;
  // Southern-hemisphere rules end daylight saving before they start it within one year.
  if (endSec < startSec) {
    // After the swap the "standard" variables describe what holds at both ends of the year, which
    // is then daylight time, and the "daylight" ones the stretch in the middle. The returns below
    // rely on this.
    std::swap(startSec, endSec);
    std::swap(standard, daylight);
    std::swap(standardOffset, daylightOffset);
    std::swap(standardIsDst, daylightIsDst);
  }
  if (secondOfYear < startSec) {
    return Period{*standard, standardOffset, yearStart, yearStart + startSec, standardIsDst};
  }
  if (secondOfYear >= endSec) {
    int64_t nextYearStart = daysFromCivilDate(year + 1, 1, 1) * kSecondsPerDay;  // leap years included
    return Period{*standard, standardOffset, yearStart + endSec, nextYearStart, standardIsDst};
  }
  return Period{*daylight, daylightOffset, yearStart + startSec, yearStart + endSec, daylightIsDst};
}

namespace {

// ---- TZif files

class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}
  // Returns a view into the caller's data, which must outlive it. A request past the end consumes
  // nothing and sets failed_, which stays set, so a caller can make several reads and check once.
  std::optional<std::string_view> take(size_t n) {
    if (n > data_.size()) {
      failed_ = true;
      return std::nullopt;
    }
    std::string_view part = data_.substr(0, n);
    data_.remove_prefix(n);
    return part;
  }
  std::optional<uint64_t> bigEndian(size_t width) {
    auto bytes = take(width);
    if (!bytes) return std::nullopt;
    uint64_t value = 0;
    for (char c : *bytes) value = value << 8 | static_cast<unsigned char>(c);
    return value;
  }
  std::string_view rest() const { return data_; }
  bool failed() const { return failed_; }

 private:
  std::string_view data_;
  bool failed_ = false;
};

// `missing` tells a file that could not be opened from one that opened but was too large or failed
// while reading; loadFromFolders reports only the latter as a read error.
std::optional<std::string> readZoneFile(const std::string& path, bool& missing) {
  missing = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    missing = true;
    return std::nullopt;
  }
  std::string data;
  char buffer[8192];
  // The last read usually comes up short and fails, yet still delivers bytes, hence the gcount()
  // test.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxZoneFileSize) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return data;
}

// Tries `name` below each folder in turn; the first file that reads as a zone wins.
std::shared_ptr<const TimeZone> loadFromFolders(const std::string& name,
                                                const std::vector<std::string>& folders,
                                                std::string& error) {
  std::string firstError;
  for (const std::string& folder : folders) {
    // An empty folder means that `name` is already a full path, as buildLocal passes it.
    std::string path = folder.empty() ? name : folder + "/" + name;
    bool missing = false;
    auto data = readZoneFile(path, missing);
    if (data) {
      std::string parseError;
      if (auto zone = TimeZone::fromTzif(name, *data, parseError)) return zone;
      // A bad file does not end the search, but its error is kept: "unknown time zone" is reported
      // only when no folder had a file that could be opened.
      if (firstError.empty()) firstError = parseError;
    } else if (!missing && firstError.empty()) {
      firstError = "cannot read time zone file " + path;
    }
  }
  error = firstError.empty() ? "unknown time zone " + name : firstError;
  return nullptr;
}

const std::vector<std::string>& systemZoneFolders() {
  static const std::vector<std::string> folders = {"/usr/share/zoneinfo", "/usr/share/lib/zoneinfo",
                                                   "/usr/lib/locale/TZ"};
  return folders;
}

// Without TZ the zone comes from /etc/localtime. A set TZ is a path, a zone name or, if empty,
// UTC; one leading colon is dropped, so ":Europe/Rome" works like "Europe/Rome". If loading fails
// the error is dropped and UTC is used.
std::shared_ptr<const TimeZone> buildLocal() {
  std::string error;
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) {
    if (auto zone = loadFromFolders("localtime", {"/etc"}, error)) return zone;
    return TimeZone::utc();
  }
  std::string name = tz;
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  if (!name.empty() && name[0] == '/') {
    if (auto zone = loadFromFolders(name, {""}, error)) return zone;
  } else if (!name.empty() && name != "UTC") {
    if (auto zone = loadFromFolders(name, systemZoneFolders(), error)) return zone;
  }
  return TimeZone::utc();
}

}  // namespace

std::shared_ptr<const TimeZone> TimeZone::utc() {
  static const std::shared_ptr<const TimeZone> zone = [] {
    auto z = std::make_shared<TimeZone>();
    z->name_ = "UTC";
    z->types_.push_back({"UTC", 0, false});
    return std::shared_ptr<const TimeZone>(std::move(z));
  }();
  return zone;
}

std::shared_ptr<const TimeZone> TimeZone::local() {
  // Built on the first call and kept, so later changes to TZ or /etc/localtime have no effect on
  // the running process.
  static const std::shared_ptr<const TimeZone> zone = buildLocal();
  return zone;
}

std::shared_ptr<const TimeZone> TimeZone::load(const std::string& name, std::string& error) {
  if (name.empty() || name == "UTC") return utc();
  if (name == "Local") return local();
  // The name gets appended to a folder path, so names that would lead out of that folder are
  // refused before a file is opened.
  if (name.find("..") != std::string::npos || name[0] == '/' || name[0] == '\\') {
    error = "invalid time zone name " + name;
    return nullptr;
  }
  std::vector<std::string> folders;
  const char* custom = std::getenv("ZONEINFO");
  // The ZONEINFO folder comes first, so its files win over the system's.
  if (custom != nullptr && *custom != '\0') folders.push_back(custom);
  for (const std::string& folder : systemZoneFolders()) folders.push_back(folder);
  return loadFromFolders(name, folders, error);
}

std::shared_ptr<const TimeZone> TimeZone::fromTzif(std::string name, std::string_view data,
                                                   std::string& error) {
  // Set in advance so that each early return reports it; cleared at the end on success.
  error = "malformed time zone information";
  ByteReader in(data);
  auto magic = in.take(4);
  if (!magic || *magic != "TZif") return nullptr;
  auto header = in.take(16);
  if (!header) return nullptr;
  char version = (*header)[0];
  if (version != '\0' && version != '2' && version != '3') return nullptr;

  // Counts: UT/local indicators, standard/wall indicators, leap seconds, transitions, types, abbreviation bytes.
  enum { kUtLocal, kStdWall, kLeap, kTime, kType, kChar };
  auto readCounts = [&](uint64_t (&n)[6]) {
    for (uint64_t& count : n) {
      auto value = in.bigEndian(4);
      if (!value) return false;
      count = *value;
    }
    return true;
  };
  uint64_t n[6];
  if (!readCounts(n)) return nullptr;
  size_t width = 4;
  if (version != '\0') {
    // Skip the 32-bit block and its second header: the 64-bit block after it covers every year.
    uint64_t skip = n[kTime] * 5 + n[kType] * 6 + n[kChar] + n[kLeap] * 8 + n[kStdWall] + n[kUtLocal] + 4 + 16;
    // A 32-bit block has 5 bytes per transition (time and type index), 6 per type and 8 per leap
    // second. The closing 4 + 16 are the second header's magic, version and reserved bytes, so `n`
    // is refilled from the second set of counts.
    if (!in.take(skip) || !readCounts(n)) return nullptr;
    width = 8;
  }
  auto times = in.take(n[kTime] * width);
  auto typeIndexes = in.take(n[kTime]);
  auto typeData = in.take(n[kType] * 6);
  auto abbreviations = in.take(n[kChar]);
  // Leap seconds and indicators are only stepped over, so that rest() begins at the closing rule
  // text.
  in.take(n[kLeap] * (width + 4));
  in.take(n[kStdWall]);
  in.take(n[kUtLocal]);
  // This one check covers all the reads above and must come before their results are dereferenced.
  // At least one type is required because lookup and firstTypeIndex fall back on type 0.
  if (in.failed() || n[kType] == 0) return nullptr;

  auto zone = std::make_shared<TimeZone>();
  zone->name_ = std::move(name);
  std::string_view rest = in.rest();
  // The rule stands between two newlines; a size of 2 is an empty rule. If it is absent or
  // unreadable, rule_ stays null and lookup extends the last table entry.
  if (rest.size() > 2 && rest.front() == '\n' && rest.back() == '\n') {
    if (auto rule = Rule::parse(rest.substr(1, rest.size() - 2))) zone->rule_ = std::make_shared<const Rule>(*rule);
  }

  ByteReader types(*typeData);
  for (uint64_t i = 0; i < n[kType]; ++i) {
    // The cast through int32_t restores the sign: 0xFFFFB9B0 becomes -18000, five hours west.
    // typeData holds exactly 6 bytes per type, so these reads cannot run short.
    int32_t offset = static_cast<int32_t>(*types.bigEndian(4));
    bool dst = *types.bigEndian(1) != 0;
    uint64_t abbreviationIndex = *types.bigEndian(1);
    if (abbreviationIndex >= abbreviations->size()) return nullptr;
    std::string_view abbreviation = abbreviations->substr(abbreviationIndex);
    abbreviation = abbreviation.substr(0, abbreviation.find('\0'));
    zone->types_.push_back({std::string(abbreviation), offset, dst});
  }
  ByteReader when(*times);
  for (uint64_t i = 0; i < n[kTime]; ++i) {
    uint64_t raw = *when.bigEndian(width);
    // A 32-bit time must pass through int32_t first, or moments before 1970 would turn into large
    // positive ones.
    int64_t moment = width == 8 ? static_cast<int64_t>(raw) : static_cast<int64_t>(static_cast<int32_t>(raw));
    uint8_t type = static_cast<uint8_t>((*typeIndexes)[i]);
    // lookup uses these indexes without a check of its own.
    if (type >= zone->types_.size()) return nullptr;
    zone->transitions_.push_back({moment, type});
  }
  if (zone->transitions_.empty()) zone->transitions_.push_back({INT64_MIN, 0});
  error.clear();
  return zone;
}

int TimeZone::firstTypeIndex() const {
  // Before the first transition the zone's first standard-time type applies, unless type 0 is never
  // used by a transition (then it is exactly the type meant for that time).
  bool firstUsed = false;
  for (const Transition& t : transitions_) firstUsed = firstUsed || t.type == 0;
  if (!firstUsed) return 0;
  // When the first transition enters daylight time, the nearest standard type listed before its
  // type is preferred over the first one in the list.
  if (!transitions_.empty() && types_[transitions_[0].type].daylightSaving) {
    for (int i = transitions_[0].type - 1; i >= 0; --i) {
      if (!types_[i].daylightSaving) return i;
    }
  }
  for (size_t i = 0; i < types_.size(); ++i) {
    if (!types_[i].daylightSaving) return static_cast<int>(i);
  }
  return 0;
}

// The returned period includes its start and excludes its end. The search needs transitions_ in
// ascending order, as TZif files store them.
TimeZone::Period TimeZone::lookup(int64_t sec) const {
  if (transitions_.empty()) {
    const ZoneType& t = types_[0];
    return {t.abbreviation, t.offsetSeconds, INT64_MIN, INT64_MAX, t.daylightSaving};
  }
  if (sec < transitions_[0].when) {
    const ZoneType& t = types_[firstTypeIndex()];
    return {t.abbreviation, t.offsetSeconds, INT64_MIN, transitions_[0].when, t.daylightSaving};
  }
  size_t lo = 0, hi = transitions_.size();
  int64_t end = INT64_MAX;
  // Throughout, transitions_[lo].when <= sec, and `end` is the time of entry `hi`, or INT64_MAX
  // while `hi` is past the table.
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (sec < transitions_[mid].when) {
      end = transitions_[mid].when;
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const ZoneType& t = types_[transitions_[lo].type];
  Period period{t.abbreviation, t.offsetSeconds, transitions_[lo].when, end, t.daylightSaving};
  // From the last transition on, the rule decides instead of the table's last type.
  if (lo == transitions_.size() - 1 && rule_) return rule_->period(period.start, sec);
  return period;
}

DbTime TimeZone::at(int64_t unixSeconds, int nanosecond) const {
  Period period = lookup(unixSeconds);
  return DbTime::fromUnix(unixSeconds, nanosecond, period.offsetSeconds, period.abbreviation);
}

// Reads the wall time as if it were UTC to guess an offset, then looks again if the guess does not
// hold at the resulting moment. With Rome's rules, 01:30 on March 31, 2024 first gets +7200,
// giving 23:30 UTC, before that period starts; the second lookup gives +3600 and 00:30 UTC. The
// skipped 02:30 comes out as 03:30 CEST.
DbTime TimeZone::atWallClock(int64_t year, int month, int day, int hour, int minute, int second,
                             int nanosecond) const {
  int64_t wall = daysFromCivilDate(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  Period guess = lookup(wall);
  int offset = guess.offsetSeconds;
  if (offset != 0) {
    int64_t utc = wall - offset;
    // A period cut at a year's end may cause a needless second lookup here, which finds the same
    // offset.
    if (utc < guess.start || utc >= guess.end) offset = lookup(utc).offsetSeconds;
    wall -= offset;
  }
  // Looks the final moment up afresh, so offset and abbreviation fit it even when the wall time
  // was skipped.
  return at(wall, nanosecond);
}

}  // namespace brevant
