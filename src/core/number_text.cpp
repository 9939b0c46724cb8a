/*
 * Uses fmt's default format, whose digits read back as the same double.
 */
#include "core/number_text.h"

#include <fmt/format.h>

namespace brevant {

std::string shortestNumberText(double value, int exponentThreshold) { return fmt::format("{}", value); }

}  // namespace brevant
