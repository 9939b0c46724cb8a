/*
 * Turns a floating-point value into its shortest round-trip text in two steps. shortestText
 * answers NaN, infinities and zero itself and has std::to_chars write anything else in scientific
 * form; layoutDigits then splits that form into sign, digits and exponent and places the point
 * anew. No digit is rounded or recomputed after std::to_chars.
 */
#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace brevant {
namespace {

// Lays out shortest digits in plain or exponent notation. `scientific` is std::to_chars' shortest
// scientific form ("-1.2345e+06"), which already carries the round-trip digits; only the layout
// differs from what scripts and result tables expect.
std::string layoutDigits(std::string_view scientific, int exponentThreshold) {
  std::string out;
  size_t pos = 0;
  if (scientific[pos] == '-') {
    out.push_back('-');
    ++pos;
  }
  size_t ePos = scientific.find('e', pos);
  std::string digits;
  for (size_t i = pos; i < ePos; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  // atoi accepts the leading "+" and zeros of the exponent, so "+06" gives 6.
  int exponent = std::atoi(std::string(scientific.substr(ePos + 1)).c_str());

  if (exponent < -4 || exponent >= exponentThreshold) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    out.append(std::to_string(magnitude));
    return out;
  }
  if (exponent < 0) {
    out.append("0.");
    // With exponent -3 and digits "15", two zeros follow the point: "0.0015".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
    return out;
  }
  size_t integerDigits = static_cast<size_t>(exponent) + 1;
  // "1.2345e+06" has five digits for seven integer places, so two zeros are added: "1234500".
  // "1.2345e+02" has three integer places and becomes "123.45".
  if (digits.size() <= integerDigits) {
    out.append(digits);
    out.append(integerDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, integerDigits);
    out.push_back('.');
    out.append(digits, integerDigits);
  }
  return out;
}

template <typename Float>
std::string shortestText(Float value, int exponentThreshold) {
  // NaN and infinity must be answered here: their std::to_chars texts have no exponent for
  // layoutDigits to find.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return layoutDigits(std::string_view(buffer, result.ptr - buffer), exponentThreshold);
}

}  // namespace

std::string shortestNumberText(double value, int exponentThreshold) {
  return shortestText(value, exponentThreshold);
}

std::string shortestFloatText(float value, int exponentThreshold) {
  return shortestText(value, exponentThreshold);
}

}  // namespace brevant
