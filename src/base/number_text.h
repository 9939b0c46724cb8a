// Text forms of numbers shared by script value texts and database value texts: the shortest decimal
// text that reads back as the same double.
#pragma once

#include <string>

namespace brevant {

// The shortest round-trip text of `value`. Digits are written in plain decimal notation unless the
// decimal exponent is below -4 or at least `exponentThreshold`, then as d.ddde+XX (at least two
// exponent digits). Integral values in plain notation have no fraction ("3", not "3.0").
// Infinities are "+Inf" and "-Inf", not-a-number "NaN", negative zero "-0".
// Callers that want the texts of the script value rules and of database doubles pass 6 (plain notation
// for exponents -4..5). Thread-safe.
std::string shortestNumberText(double value, int exponentThreshold = 21);

// The same layout for a single-precision value, with the shortest digits that read back as the same
// float (0.1f gives "0.1", not the digits of its double widening).
std::string shortestFloatText(float value, int exponentThreshold = 21);

}  // namespace brevant
