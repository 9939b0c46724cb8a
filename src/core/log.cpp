#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace brevant {

namespace {

std::mutex stderrMutex;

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

}  // namespace

void logLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t len = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(len + text.size() + 1);
  line.append(prefix, len).append(text).push_back('\n');
  std::lock_guard lock(stderrMutex);
  writeAll(line);
}

void writeStderr(std::string_view text) {
  std::lock_guard lock(stderrMutex);
  writeAll(text);
}

void fatal(std::string_view text) {
  logLine(text);
  std::_Exit(1);
}

}  // namespace brevant
