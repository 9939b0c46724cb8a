// The process-wide logger. Every line goes to standard error, prefixed with the local date and time
// ("YYYY/MM/DD HH:MM:SS "), and ends with a line feed. Lines are written whole with one write(2),
// so lines of concurrent threads never interleave. Safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace brevant {

// Writes one log line: the time prefix, `text`, a line feed.
void logLine(std::string_view text);

// Formats with fmt syntax ("{}") and writes the result as one log line.
template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Writes `text` to standard error as it is (no prefix, no line feed added): for the usage listing and
// command-line errors, which are not log lines.
void writeStderr(std::string_view text);

// Logs a fatal start-up failure and ends the process with status 1. Never returns.
[[noreturn]] void fatal(std::string_view text);

}  // namespace brevant
