// Text forms of numbers shared by script value texts and database value texts: the shortest decimal
// text that reads back as the same double.
#pragma once

#include <string>

namespace brevant {

// The shortest round-trip text of `value`. Digits are written in plain decimal notation unless the
// decimal exponent is below -4 or at least `exponentThreshold`, then as d.ddde+XX (at least two
// exponent digits). Integral values in plain notation have no fraction ("3", not "3.0").
// Infinities are "+Inf" and "-Inf", not-a-number "NaN", negative zero "-0".
std::string shortestNumberText(double value, int exponentThreshold = 21);

}  // namespace brevant
