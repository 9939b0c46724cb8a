// The server's version: shown by the start-up banner and by -version.
#pragma once

#include <string_view>

namespace brevant {

inline constexpr std::string_view kServerVersion = "1.0.0";

}  // namespace brevant
