// The HTTP date forms: the IMF-fixdate written, the three forms read.
#include <gtest/gtest.h>

#include "base/http_date.h"

namespace brevant {
namespace {

constexpr int64_t kModTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
const std::string kModDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// An empty seconds value means the text must be refused, which differs from 0, the valid time of
// the epoch itself.
struct DateCase {
  std::string text;
  std::optional<int64_t> seconds;
};

class HttpDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(HttpDates, Parse) {
  auto parsed = parseHttpDate(GetParam().text);
  // ASSERT ends the test on a mismatch, so below a parsed value implies an expected one and the
  // dereference has something to read.
  ASSERT_EQ(parsed.has_value(), GetParam().seconds.has_value()) << GetParam().text;
  if (parsed) {
    EXPECT_EQ(parsed->seconds, *GetParam().seconds) << GetParam().text;
  }
}

// The zone of the dashed form is read but not applied: 06-Nov-68 with PST gives 3119417377, which
// is 08:49:37 UTC in 2068, with no eight-hour shift. A one-digit day passes only in the form
// without a comma. 29 Feb exists in 2000 but not in 1900, since a century year is a leap year only
// when 400 divides it.
INSTANTIATE_TEST_SUITE_P(
    Forms, HttpDates,
    ::testing::Values(DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", kModTime},
                      DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", kModTime},
                      DateCase{"Sun Nov  6 08:49:37 1994", kModTime},
                      DateCase{"Sun Nov 6 08:49:37 1994", kModTime},
                      DateCase{"sun, 06 nov 1994 08:49:37 GMT", kModTime},  // names match without case
                      DateCase{"Mon, 06 Nov 1994 08:49:37 GMT", kModTime},  // the weekday is not checked
                      DateCase{"Sun, 06 Nov 1994 8:49:37 GMT", kModTime},   // one-digit hour
                      DateCase{"Sun, 06 Nov 1994 08:49:37.999 GMT", kModTime},
                      DateCase{"Sunday, 06-Nov-68 08:49:37 PST", 3119417377},  // two-digit years < 69 are 20xx
                      DateCase{"Thursday, 01-Jan-70 00:00:00 UTC", 0},
                      DateCase{"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
                      DateCase{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
                      DateCase{"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
                      DateCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
                      DateCase{"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
                      DateCase{"Fri, 31 Apr 2020 00:00:00 GMT", std::nullopt},
                      DateCase{"Tue, 29 Feb 1900 00:00:00 GMT", std::nullopt},
                      DateCase{"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
                      DateCase{"784111777", std::nullopt}, DateCase{"", std::nullopt}));

// The parameterized suite is registered as Forms/HttpDates, so this plain test can use the same
// suite name without a clash.
TEST(HttpDates, FormatIsImfFixdate) {
  EXPECT_EQ(formatHttpDate(kModTime), kModDate);
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // A negative time must round down to the previous day; truncating towards zero would leave day 0
  // with a negative clock time.
  EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(formatHttpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
}

}  // namespace
}  // namespace brevant
