/*
 * Pins the exact text that formatDbValue and appendDbValueText give for database values. One table
 * lists a value and its text for the different kinds, and a seeded random run compares the text of
 * doubles with that of shortestNumberText. DbTime::fromUnix and parseDbTimeText are checked
 * through the same formatter, so a change in how times are printed fails their tests too, even
 * when the conversion itself is right.
 */
#include "db/db_value.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base/number_text.h"

namespace brevant {
namespace {

// The C++ type of the initializer picks the alternative that value holds, so the casts and
// suffixes in the table are part of each case.
struct TextCase {
  DbValue value;
  std::string text;
};

TEST(FormatDbValue, GivesTheTextOfEveryKind) {
  const double inf = std::numeric_limits<double>::infinity();
  // 0.1f and 0.1 are different cases: the float must get its own shortest digits, as widening it
  // to double first would give 0.10000000149011612. A decimal is its digits times ten to the
  // exponent, less trailing zeros in the fraction: "1250" with -2 is 12.50 and prints as 12.5.
  // fromUnix shifts the clock by the offset, so 12:00 UTC with 7200 seconds prints 14:00, while a
  // DbTime given by fields prints them unshifted. An empty zone name makes the offset appear
  // twice.
  const TextCase cases[] = {
      {int64_t{0}, "0"},
      {int64_t{-42}, "-42"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {DbNarrowInteger{-7}, "-7"},
      {1.0, "1"},
      {0.1, "0.1"},
      {123456.0, "123456"},
      {1000000.0, "1e+06"},
      {1234567.8, "1.2345678e+06"},
      {0.0001, "0.0001"},
      {0.000025, "2.5e-05"},
      {1e100, "1e+100"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
      {-0.0, "-0"},
      {0.1f, "0.1"},
      {1e6f, "1e+06"},
      {DbDecimal{false, "1250", -2}, "12.5"},
      {DbDecimal{false, "300", -2}, "3"},
      {DbDecimal{false, "5", -2}, "0.05"},
      {DbDecimal{true, "5", -1}, "-0.5"},
      {DbDecimal{false, "12", 3}, "12000"},
      {DbDecimal{false, "000", -2}, "0"},
      {DbWideInteger{static_cast<__int128>(std::numeric_limits<int64_t>::max()) * 1000}, "9223372036854775807000"},
      {DbWideInteger{-static_cast<__int128>(std::numeric_limits<int64_t>::max()) * 1000}, "-9223372036854775807000"},
      {DbWideInteger{static_cast<__int128>(1) << 127 | 0}, "-170141183460469231731687303715884105728"},
      {std::string("hi there"), "hi there"},
      {std::string(), ""},
      {DbBytes{"hi"}, "[104 105]"},
      {DbBytes{std::string("\xff\0", 2)}, "[255 0]"},
      {DbBytes{}, "[]"},
      {true, "true"},
      {false, "false"},
      {DbTime::fromUnix(1714564800), "2024-05-01 12:00:00 +0000 UTC"},
      {DbTime::fromUnix(1714564800, 500'000'000, 7200, ""), "2024-05-01 14:00:00.5 +0200 +0200"},
      {DbTime::fromUnix(0, 120'000, -16200, "VET"), "1969-12-31 19:30:00.00012 -0430 VET"},
      {DbTime{}, "0001-01-01 00:00:00 +0000 UTC"},
      {DbTime{0, 1, 1, 9, 5, 7, 0, 3600, "CET"}, "0000-01-01 09:05:07 +0100 CET"},
      // Years beyond four digits and before year 0, one nanosecond, a long zone name.
      {DbTime{12345, 12, 31, 23, 59, 59, 1, 0, "UTC"}, "12345-12-31 23:59:59.000000001 +0000 UTC"},
      {DbTime{-44, 3, 15, 0, 0, 0, 0, -36000, ""}, "-0044-03-15 00:00:00 -1000 -1000"},
      {DbTime{2024, 5, 1, 12, 0, 0, 0, 0, "America/Argentina/ComodRivadavia"},
       "2024-05-01 12:00:00 +0000 America/Argentina/ComodRivadavia"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDbValue(c.value), c.text) << "expected " << c.text;
    // Readers append many values to one buffer: appending keeps what it held.
    std::string appended = "<";
    appendDbValueText(appended, c.value);
    EXPECT_EQ(appended, "<" + c.text);
  }
}

// Doubles of the usual sizes take a shorter path than shortestNumberText; the texts must not differ.
TEST(FormatDbValue, DoublesMatchTheGeneralShortestText) {
  // The fixed seed gives the same numbers on each run with the same standard library, so a
  // mismatch can be reproduced.
  std::mt19937_64 random(12345);
  // Many of these lie next to 0.0001 and 1e6, where the text changes between plain and exponent
  // notation. The last two are the smallest subnormal and the largest finite double.
  std::vector<double> values = {1e-4, 0.0001, 9.9999e-5, 1e6, 999999.9999999999, 999999.5, 0.1, 0.2, 0.3,
                                1.0 / 3, 2.0 / 3, 123456.789, 1.25, 1e-3, 0.5, 3, 100, 1e5, 5e-324, 1.7976931348623157e308};
  std::uniform_int_distribution<int64_t> mantissas(0, 999'999'999'999);
  std::uniform_int_distribution<int> scales(0, 14);
  std::uniform_real_distribution<double> reals(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) {
    // Gives decimals with few digits, as people store them: 123456789012 with scale 6 becomes
    // 123456.789012.
    values.push_back(static_cast<double>(mantissas(random)) / std::pow(10.0, scales(random)));
    values.push_back(reals(random));
    uint64_t bits = random();
    double any;
    // Any 64 bits may come up here, including subnormals, infinities and NaN. NaN does no harm
    // below because texts are compared, not numbers.
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (double v : values) {
    for (double signedValue : {v, -v}) {
      // Stops at the first mismatch, as some 120,000 comparisons could fail together. The
      // hexadecimal form in the message shows the exact double.
      ASSERT_EQ(formatDbValue(signedValue), shortestNumberText(signedValue, 6)) << fmt::format("{:a}", signedValue);
    }
  }
}

TEST(DbTimeFromUnix, HandlesEpochEdgesAndNegativeTimes) {
  EXPECT_EQ(formatDbValue(DbTime::fromUnix(0)), "1970-01-01 00:00:00 +0000 UTC");
  // One second before the epoch must fall on the day before. Division that rounds toward zero
  // would leave it on 1970-01-01 with a negative clock.
  EXPECT_EQ(formatDbValue(DbTime::fromUnix(-1)), "1969-12-31 23:59:59 +0000 UTC");
  EXPECT_EQ(formatDbValue(DbTime::fromUnix(1700000000)), "2023-11-14 22:13:20 +0000 UTC");
  // 2000 is divisible by 400, so it has a leap day although it is a century year.
  EXPECT_EQ(formatDbValue(DbTime::fromUnix(951782400)), "2000-02-29 00:00:00 +0000 UTC");
  EXPECT_EQ(formatDbValue(DbTime::fromUnix(-62135596800)), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(formatDbValue(DbTime::fromUnix(253402300799)), "9999-12-31 23:59:59 +0000 UTC");
}

TEST(ParseDbTimeText, AcceptsTheFourFormsAndNothingElse) {
  // The hour may have one digit but the month may not. Digits after the ninth of a fraction are
  // cut, not rounded, and a comma works like the point. An offset needs seconds before it and a
  // colon inside it, while Z may follow hours and minutes directly. A failed parse shows only as
  // the zero time, which is also the text of a default DbTime.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01 12:00:00", "2024-05-01 12:00:00 +0000 UTC"},
      {"2024-05-01T12:00:00Z", "2024-05-01 12:00:00 +0000 UTC"},
      {"2024-05-01 12:00:00+02:00", "2024-05-01 12:00:00 +0200 +0200"},
      {"2024-05-01 12:00:00-05:30", "2024-05-01 12:00:00 -0530 -0530"},
      {"2024-05-01 12:00:00+00:00", "2024-05-01 12:00:00 +0000 UTC"},
      {"2024-05-01 12:00:00.5+01:00", "2024-05-01 12:00:00.5 +0100 +0100"},
      {"2024-05-01 12:00:00,25", "2024-05-01 12:00:00.25 +0000 UTC"},
      {"2024-05-01 12:00:00.1234567891", "2024-05-01 12:00:00.123456789 +0000 UTC"},
      {"2024-05-01 7:05:09", "2024-05-01 07:05:09 +0000 UTC"},
      {"2024-05-01 12:30", "2024-05-01 12:30:00 +0000 UTC"},
      {"2024-05-01T12:30Z", "2024-05-01 12:30:00 +0000 UTC"},
      {"2024-05-01", "2024-05-01 00:00:00 +0000 UTC"},
      {"2024-02-29", "2024-02-29 00:00:00 +0000 UTC"},
      // Each of these matches no form: the zero time.
      {"yesterday", "0001-01-01 00:00:00 +0000 UTC"},
      {"", "0001-01-01 00:00:00 +0000 UTC"},
      {"2023-02-29", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-13-01", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-5-01", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-05-01 24:00:00", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-05-01 12:00:60", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-05-01 12:00:00 ", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-05-01 12:00+02:00", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-05-01 12:00:00+0200", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-05-01ZZ", "0001-01-01 00:00:00 +0000 UTC"},
      {"2024-05-01x12:00:00", "0001-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(formatDbValue(parseDbTimeText(text)), expected) << "text: " << text;
}

}  // namespace
}  // namespace brevant
