// The process-wide logger. Every line goes to standard error, prefixed with the local date and time
// ("YYYY/MM/DD HH:MM:SS "), and ends with a line feed. Control characters within a line (line breaks,
// escape sequences) are written as escapes such as "\n" and "\x1b", so that one logged text is always
// one line. Lines are written whole and in the order they were logged, so lines of concurrent threads
// never interleave. Safe to call from any thread.
//
// Most threads write each line at once. The server's event-loop threads answer many short requests
// in a row and log two lines for each; they may hold their lines (holdLogLines) so that the requests
// of a moment cost one write(2) instead of two each. Their loop writes what is held about a
// millisecond later (and a thread writes at once when many lines are held or before it blocks in a
// handler), and a line logged by any other thread writes everything held before it, so held lines
// appear promptly and never out of order. Whoever ends the process without the normal shutdown
// calls flushLog() first.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace brevant {

// Writes one log line: the time prefix, `text` (control characters escaped), a line feed.
void logLine(std::string_view text);

namespace detail {
// Per-thread scratch buffer for logf, so that formatting a line allocates nothing in the steady state.
fmt::memory_buffer& logScratch();
void releaseLogScratch(fmt::memory_buffer& scratch);
}  // namespace detail

// Formats with fmt syntax ("{}") and writes the result as one log line.
template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer& line = detail::logScratch();
  line.clear();
  fmt::vformat_to(fmt::appender(line), format, fmt::make_format_args(args...));
  logLine(std::string_view(line.data(), line.size()));
  detail::releaseLogScratch(line);
}

// Writes `text` to standard error as it is (no prefix, no line feed added): for the usage listing and
// command-line errors, which are not log lines. Lines held before it are written first.
void writeStderr(std::string_view text);

// Logs a fatal start-up failure and ends the process with status 1. Never returns.
[[noreturn]] void fatal(std::string_view text);

// Called on a thread that holds its lines when it has just held the first line since the last flush;
// it must make sure flushLog() runs before that thread waits for anything.
using LogFlushScheduler = void (*)(void* context);

// From now on the calling thread may hold its lines in memory until flushLog(); `schedule(context)`
// is called on this thread to ask for that flush. Lines are still written at once when many are held.
void holdLogLines(LogFlushScheduler schedule, void* context);

// The calling thread writes its lines at once again; everything held is written now.
void stopHoldingLogLines();

// Writes every held line (of every thread). Any thread.
void flushLog();

}  // namespace brevant
