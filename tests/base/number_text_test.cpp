// Shortest round-trip number texts, as scripts and result tables show them.
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct NumberCase {
  double value;
  const char* text;
};

// With threshold 6, exponent notation starts at decimal exponent 6: 999999 (exponent 5) stays
// plain, while 1e6 and 1234567.5 switch. On the small side 0.0001 stays plain and 1e-5 switches.
TEST(ShortestNumberText, ScriptAndDatabaseLayout) {
  const NumberCase cases[] = {
      {0.1, "0.1"},
      {5, "5"},
      {3, "3"},
      {123456, "123456"},
      {123456.5, "123456.5"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567.5, "1.2345675e+06"},
      {1.2345678e6, "1.2345678e+06"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-5, "1e-05"},
      {2.5e-5, "2.5e-05"},
      {1e20, "1e+20"},
      {1e100, "1e+100"},
      {1e-300, "1e-300"},
      {std::pow(2.0, 70), "1.1805916207174113e+21"},
      {-0.5, "-0.5"},
      {-1234567.0, "-1.234567e+06"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    // Comparing texts matters for zero: -0.0 equals 0.0 as a number, so only the text shows that
    // the sign was kept.
    EXPECT_EQ(brevant::shortestNumberText(c.value, 6), c.text) << "value " << c.value;
  }
}

TEST(ShortestNumberText, ThresholdMovesTheSwitchToExponentNotation) {
  // Without a second argument the switch moves to exponent 21, so 1e20 is written out in full. The
  // limit for small numbers does not move with it.
  EXPECT_EQ(brevant::shortestNumberText(1e20), "100000000000000000000");
  EXPECT_EQ(brevant::shortestNumberText(1e21), "1e+21");
  EXPECT_EQ(brevant::shortestNumberText(123456789.25), "123456789.25");
  EXPECT_EQ(brevant::shortestNumberText(1e-5), "1e-05");
}

TEST(ShortestNumberText, SinglePrecisionUsesItsOwnShortestDigits) {
  // Widened to double, 0.1f would need the digits 0.10000000149011612, so the float must be
  // formatted at its own precision to give "0.1".
  EXPECT_EQ(brevant::shortestFloatText(0.1f, 6), "0.1");
  EXPECT_EQ(brevant::shortestFloatText(3.4028235e38f, 6), "3.4028235e+38");
  EXPECT_EQ(brevant::shortestFloatText(1.5f, 6), "1.5");
  EXPECT_EQ(brevant::shortestFloatText(-0.0f, 6), "-0");
}

}  // namespace
