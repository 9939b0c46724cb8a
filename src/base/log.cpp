#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/fd_write.h"

namespace brevant {

namespace {

// Held lines beyond this size are written at once rather than waiting for the flush.
constexpr size_t kHeldLimit = 64 << 10;
// Buffers grown beyond this by a long line are given back after use.
constexpr size_t kKeptCapacity = 64 << 10;

void writeToStandardError(std::string_view data) {
  // A broken standard error leaves nowhere to report it.
  (void)writeAll(STDERR_FILENO, data);
}

void trimCapacity(std::string& text) {
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
}

// The length of the character at the front of `text` when a log line must not hold it as it is: a
// C0 control or DEL (1 byte), a C1 control (2 bytes in UTF-8) or the Unicode line or paragraph
// separator (3 bytes); 0 for anything else.
size_t controlLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(0);
  if (b < 0x20 || b == 0x7F) return 1;
  if (b == 0xC2 && text.size() >= 2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
  if (b == 0xE2 && text.size() >= 3 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) return 3;
  return 0;
}

// Appends the control character `control` (as controlLength found it) as an escape: "\n", "\r",
// "\t", "\x1b", "\u0085", "\u2028".
void appendEscape(std::string& out, std::string_view control) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(control[i]); };
  unsigned code = byte(0);
  if (control.size() == 2) code = byte(1);
  if (control.size() == 3) code = 0x2000 | (byte(2) - 0x80u);
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (code < 0x80) {
    out += "\\x";
  } else {
    out += "\\u";
    out.push_back(kHex[code >> 12]);
    out.push_back(kHex[(code >> 8) & 15]);
  }
  out.push_back(kHex[(code >> 4) & 15]);
  out.push_back(kHex[code & 15]);
}

// Appends `text` with its control characters escaped: a request path or header that reaches a log
// line can then neither begin a line of its own (a forged entry) nor drive the terminal that shows
// the log. Quotes, backslashes and every other character stay as they are.
void appendEscapingControls(std::string& out, std::string_view text) {
  size_t plain = 0;  // start of the run not yet appended
  for (size_t i = 0; i < text.size();) {
    size_t length = controlLength(text.substr(i));
    if (length == 0) {
      ++i;
      continue;
    }
    out.append(text.substr(plain, i - plain));
    appendEscape(out, text.substr(i, length));
    i += length;
    plain = i;
  }
  out.append(text.substr(plain));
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
    pending.append(prefix, prefixLength);
    appendEscapingControls(pending, text);
    pending.push_back('\n');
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
    writeToStandardError(writing);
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
    writeToStandardError(writing);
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
