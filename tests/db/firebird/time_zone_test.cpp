/*
 * Checks the time zone code: the day count behind it, lookup of the offset in force at an instant,
 * and the way back from a wall clock time to an instant. Zones come either from the system's zone
 * files by name or from TZif bytes built here, so rule texts and damaged data can be tested
 * without a file on disk. Expected instants are written as UTC dates, which utcSeconds turns into
 * seconds since 1970 with daysFromCivilDate. The day conversions are therefore tested on their own
 * against fixed numbers.
 */
#include "db/firebird/time_zone.h"

#include <gtest/gtest.h>

namespace brevant {
namespace {

int64_t utcSeconds(int year, int month, int day, int h = 0, int m = 0, int s = 0) {
  return daysFromCivilDate(year, month, day) * 86400 + h * 3600 + m * 60 + s;
}

// A version 2 TZif file with one zone type and no transitions, continued by the rule text `footer`.
std::string tzifWithRule(int32_t offset, const std::string& abbreviation, const std::string& footer) {
  // TZif numbers are big-endian: 600 becomes the bytes 0, 0, 2, 88.
  auto big32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The closing zero byte counts towards the abbreviation size, so "FIX" takes 4 bytes.
  std::string abbreviations = abbreviation + std::string(1, '\0');
  std::string header = "TZif2" + std::string(15, '\0');
  // The format fixes the order of the six counts: UTC indicators, standard indicators, leap
  // seconds, transitions, types, abbreviation bytes.
  std::string counts = big32(0) + big32(0) + big32(0) + big32(0) + big32(1) +
                       big32(static_cast<uint32_t>(abbreviations.size()));
  // The two zero bytes mark the type as standard time and point to the abbreviation at index 0.
  std::string data = big32(static_cast<uint32_t>(offset)) + std::string(1, '\0') + std::string(1, '\0') + abbreviations;
  // Version 2 repeats header and data with 8-byte times. With no transitions there are no times to
  // store, so the same bytes serve for both blocks.
  return header + counts + data + header + counts + data + "\n" + footer + "\n";
}

TEST(TimeZoneTest, CivilDaysRoundTrip) {
  for (int64_t days : {-719468LL, -1LL, 0LL, 59LL, 19844LL, 2932896LL, -678575LL}) {
    int64_t y;
    int m, d;
    civilDateFromDays(days, y, m, d);
    EXPECT_EQ(daysFromCivilDate(y, m, d), days);
  }
  // Fixed points, since a round trip alone would miss an error shared by both directions. 1 March
  // 2000 is 10957 days to the new year plus 60, because 2000 is a leap year.
  EXPECT_EQ(daysFromCivilDate(1970, 1, 1), 0);
  EXPECT_EQ(daysFromCivilDate(2000, 3, 1), 11017);
  EXPECT_EQ(daysFromCivilDate(1858, 11, 17), -40587);
}

TEST(TimeZoneTest, SystemZoneFileTransitions) {
  std::string error;
  auto berlin = TimeZone::load("Europe/Berlin", error);
  ASSERT_TRUE(berlin) << error;
  struct Case {
    int64_t at;
    const char* abbreviation;
    int offset;
  };
  const Case cases[] = {
      {utcSeconds(2024, 3, 31, 0, 59, 59), "CET", 3600},
      {utcSeconds(2024, 3, 31, 1, 0, 0), "CEST", 7200},
      {utcSeconds(2024, 10, 27, 0, 59, 59), "CEST", 7200},
      {utcSeconds(2024, 10, 27, 1, 0, 0), "CET", 3600},
      {utcSeconds(1800, 1, 1), "LMT", 3208},
      {utcSeconds(2200, 7, 1), "CEST", 7200},  // past the table: the rule text
      {utcSeconds(2200, 12, 1), "CET", 3600},
      {utcSeconds(2400, 12, 31, 12), "CET", 3600},  // the last day of a leap year still lies in its period
  };
  for (const Case& c : cases) {
    TimeZone::Period p = berlin->lookup(c.at);
    EXPECT_EQ(p.abbreviation, c.abbreviation) << c.at;
    EXPECT_EQ(p.offsetSeconds, c.offset) << c.at;
    // A period includes its start and excludes its end, so the second of a change belongs to the
    // new period.
    EXPECT_LE(p.start, c.at);
    EXPECT_GT(p.end, c.at);
  }
  TimeZone::Period summer = berlin->lookup(utcSeconds(2024, 7, 1));
  EXPECT_EQ(summer.start, utcSeconds(2024, 3, 31, 1));
  EXPECT_EQ(summer.end, utcSeconds(2024, 10, 27, 1));
  EXPECT_TRUE(summer.daylightSaving);
}

TEST(TimeZoneTest, RuleTextsPastTheLastTransition) {
  struct Case {
    const char* rule;
    int64_t at;
    const char* abbreviation;
    int offset;
  };
  // Offsets in rule texts count west of UTC as positive: CET-1 is UTC+1. M3.5.0 is the last Sunday
  // of March, by default at 02:00 local time, hence 01:00 UTC. The October change at 03:00 CEST is
  // 01:00 UTC too.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", utcSeconds(2024, 3, 31, 0, 59, 59), "CET", 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utcSeconds(2024, 3, 31, 1), "CEST", 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utcSeconds(2024, 10, 27, 0, 59, 59), "CEST", 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utcSeconds(2024, 10, 27, 1), "CET", 3600},
      {"EST5EDT", utcSeconds(2024, 3, 10, 6, 59, 59), "EST", -18000},  // default rules: US dates
      {"EST5EDT", utcSeconds(2024, 3, 10, 7), "EDT", -14400},
      {"EST5EDT", utcSeconds(2024, 11, 3, 6), "EST", -18000},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utcSeconds(2024, 1, 15), "AEDT", 39600},  // southern hemisphere
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utcSeconds(2024, 7, 15), "AEST", 36000},
      {"<-03>3", utcSeconds(2024, 7, 15), "-03", -10800},
      {"<+0530>-5:30", utcSeconds(2024, 7, 15), "+0530", 19800},
      {"XXX-1YYY,J60,J300", utcSeconds(2024, 3, 1, 0, 59, 59), "XXX", 3600},  // J60 is 1 March, leap or not
      {"XXX-1YYY,J60,J300", utcSeconds(2024, 3, 1, 1), "YYY", 7200},
      {"XXX-1YYY,59,300", utcSeconds(2024, 2, 29, 1), "YYY", 7200},  // zero-based day 59 is 29 Feb in 2024
      {"XXX-1YYY,59,300", utcSeconds(2024, 2, 29, 0, 59, 59), "XXX", 3600},
      {"AB-1", utcSeconds(2024, 7, 15), "FIX", 600},  // unreadable rule: the file's own type
      {"CET-1CEST,M13.5.0,M10.5.0", utcSeconds(2024, 7, 15), "FIX", 600},
  };
  for (const Case& c : cases) {
    std::string error;
    // With no transitions in the data, each lookup depends on the rule. The file's own FIX/600
    // differs from what the readable rules give, so an ignored rule shows up.
    auto zone = TimeZone::fromTzif("Test/Zone", tzifWithRule(600, "FIX", c.rule), error);
    ASSERT_TRUE(zone) << c.rule << ": " << error;
    TimeZone::Period p = zone->lookup(c.at);
    EXPECT_EQ(p.abbreviation, c.abbreviation) << c.rule << " at " << c.at;
    EXPECT_EQ(p.offsetSeconds, c.offset) << c.rule << " at " << c.at;
  }
}

TEST(TimeZoneTest, NamesAndMalformedData) {
  std::string error;
  EXPECT_EQ(TimeZone::load("", error), TimeZone::utc());
  EXPECT_EQ(TimeZone::load("UTC", error), TimeZone::utc());
  EXPECT_EQ(TimeZone::load("Local", error), TimeZone::local());
  for (const char* bad : {"Nowhere/Zone", "../../etc/passwd", "/etc/localtime", "\\x", "Europe/..", "Europe"}) {
    // Cleared each time, so that a message from the previous name cannot satisfy the check below.
    error.clear();
    EXPECT_FALSE(TimeZone::load(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  std::string good = tzifWithRule(600, "FIX", "FIX-0:10");
  // The 50-byte cut ends after the 44-byte header and 6-byte type record, just before the
  // abbreviations. The last entry changes only the version byte.
  for (const std::string& data : {std::string(), std::string("TZif"), std::string("NotAZoneFile....."),
                                  good.substr(0, 50), "TZif9" + good.substr(5)}) {
    error.clear();
    EXPECT_FALSE(TimeZone::fromTzif("x", data, error));
    EXPECT_EQ(error, "malformed time zone information");
  }
}

TEST(TimeZoneTest, WallClockTimesBecomeInstants) {
  std::string error;
  auto newYork = TimeZone::load("America/New_York", error);
  ASSERT_TRUE(newYork) << error;
  struct Case {
    int y, mo, d, h, mi;
    std::string text;
  };
  // Both March and November rows come out as if read at -4 hours: 02:30 gives 06:30 UTC, before
  // the 07:00 change, so it prints as 01:30 EST; 01:30 gives 05:30 UTC, before the 06:00 change,
  // so it stays EDT.
  const Case cases[] = {
      {2024, 7, 4, 12, 0, "2024-07-04 12:00:00 -0400 EDT"},
      // West of UTC the offset before the change wins: a skipped hour falls back an hour, and a
      // repeated hour is read the first time round (Berlin, east of UTC, does the opposite).
      {2024, 3, 10, 2, 30, "2024-03-10 01:30:00 -0500 EST"},
      {2024, 11, 3, 1, 30, "2024-11-03 01:30:00 -0400 EDT"},
      {1880, 1, 1, 0, 0, "1880-01-01 00:00:00 -0456 LMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDbValue(newYork->atWallClock(c.y, c.mo, c.d, c.h, c.mi, 0, 0)), c.text);
  }
  // The last argument is in nanoseconds; the text drops trailing zeros of the fraction.
  EXPECT_EQ(formatDbValue(TimeZone::utc()->atWallClock(2024, 5, 1, 12, 0, 0, 500000000)),
            "2024-05-01 12:00:00.5 +0000 UTC");
}

}  // namespace
}  // namespace brevant
