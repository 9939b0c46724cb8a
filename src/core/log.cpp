#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace brevant {

namespace {

// Held lines beyond this size are written at once rather than waiting for the flush.
constexpr size_t kHeldLimit = 64 << 10;
// Buffers grown beyond this by a long line are given back after use.
constexpr size_t kKeptCapacity = 64 << 10;

void writeAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(STDERR_FILENO, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a broken standard error
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void trimCapacity(std::string& text) {
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
}

// The logger's shared state. Appending takes only `lineMu`; writing takes `writeMu` first and then
// `lineMu` just long enough to take the lines, so that writes go out in the order the lines were
// logged while threads that only hold their lines never wait for a write(2).
struct Logger {
  std::mutex writeMu;
  std::string writing;  // lines being written (guarded by writeMu)

  std::mutex lineMu;
  std::string pending;         // lines logged and not yet written (guarded by lineMu)
  bool flushAsked = false;     // a holding thread has asked for a flush (guarded by lineMu)
  std::time_t prefixTime = -1;  // the second `prefix` shows (guarded by lineMu)
  char prefix[32] = {};
  size_t prefixLength = 0;

  // Appends one line; needs lineMu. The prefix is formatted once per second, not once per line.
  void append(std::time_t now, std::string_view text) {
    if (now != prefixTime) {
      std::tm local{};
      localtime_r(&now, &local);
      prefixLength = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
      prefixTime = now;
    }
    pending.append(prefix, prefixLength).append(text).push_back('\n');
  }

  // Writes every pending line, then `raw` (text without prefix) when given.
  void writePending(std::string_view raw = {}) {
    std::lock_guard writeLock(writeMu);
    {
      std::lock_guard lineLock(lineMu);
      writing.swap(pending);
      flushAsked = false;
    }
    writing.append(raw);
    writeAll(writing);
    writing.clear();
    trimCapacity(writing);
  }

  // Appends a line and writes it with everything pending before it.
  void writeLine(std::string_view text) {
    std::time_t now = std::time(nullptr);
    std::lock_guard writeLock(writeMu);
    {
      std::lock_guard lineLock(lineMu);
      append(now, text);
      writing.swap(pending);
      flushAsked = false;
    }
    writeAll(writing);
    writing.clear();
    trimCapacity(writing);
  }
};

// Never destroyed: threads may still log while the process exits.
Logger& logger() {
  static Logger* instance = new Logger;
  return *instance;
}

struct ThreadHold {
  LogFlushScheduler schedule = nullptr;
  void* context = nullptr;
};
thread_local ThreadHold tHold;

thread_local fmt::memory_buffer tScratch;
thread_local bool tScratchBusy = false;

}  // namespace

namespace detail {

fmt::memory_buffer& logScratch() {
  // A line formatted while another is being formatted on this thread (an argument that logs) gets
  // its own buffer.
  if (tScratchBusy) return *new fmt::memory_buffer;
  tScratchBusy = true;
  return tScratch;
}

void releaseLogScratch(fmt::memory_buffer& scratch) {
  if (&scratch != &tScratch) {
    delete &scratch;
    return;
  }
  if (tScratch.capacity() > kKeptCapacity) tScratch = fmt::memory_buffer();
  tScratchBusy = false;
}

}  // namespace detail

void logLine(std::string_view text) {
  Logger& log = logger();
  if (tHold.schedule == nullptr) {
    log.writeLine(text);
    return;
  }
  std::time_t now = std::time(nullptr);
  bool askFlush = false;
  bool tooMuch = false;
  {
    std::lock_guard lock(log.lineMu);
    log.append(now, text);
    tooMuch = log.pending.size() >= kHeldLimit;
    if (!tooMuch && !log.flushAsked) askFlush = log.flushAsked = true;
  }
  if (tooMuch) log.writePending();
  else if (askFlush) tHold.schedule(tHold.context);
}

void writeStderr(std::string_view text) { logger().writePending(text); }

void fatal(std::string_view text) {
  logger().writeLine(text);
  std::_Exit(1);
}

void holdLogLines(LogFlushScheduler schedule, void* context) {
  // Held lines of a process that ends by exit() (a script may call it) still get written.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(flushLog); });
  tHold.schedule = schedule;
  tHold.context = context;
}

void stopHoldingLogLines() {
  if (tHold.schedule == nullptr) return;
  tHold = ThreadHold();
  flushLog();
}

void flushLog() {
  Logger& log = logger();
  {
    std::lock_guard lock(log.lineMu);
    if (log.pending.empty()) {
      log.flushAsked = false;
      return;
    }
  }
  log.writePending();
}

}  // namespace brevant
