#include "app/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/combined_log_format.h"
#include "base/fd_write.h"
#include "base/log.h"
#include "base/system_error.h"

namespace brevant {

namespace {

// How long the writer collects lines after the first one of a batch.
constexpr std::chrono::seconds kBatchTime{1};
// Held lines of this size wake the writer before its batch time is up.
constexpr size_t kEarlyWrite = 256 << 10;
// A file that stopped taking writes (a hung network disk) must not fill the memory: beyond this,
// lines are dropped and counted.
constexpr size_t kMostHeld = 64 << 20;
// Buffers grown beyond this by a burst are given back after use.
constexpr size_t kKeptCapacity = 1 << 20;

int openForAppending(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// The time field, formatted once per second per thread rather than once per line.
std::string_view timeFieldNow() {
  thread_local std::time_t shown = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != shown) {
    text = combinedLogTime(now);
    shown = now;
  }
  return text;
}

// The log that exit() flushes.
AccessLog* openedLog = nullptr;

}  // namespace

AccessLog* AccessLog::open(const std::string& path, std::string& error) {
  int fd = openForAppending(path);
  if (fd < 0) {
    error = systemErrorText("open", path, errno);
    return nullptr;
  }
  auto* log = new AccessLog(path, fd);
  openedLog = log;
  // A script may end the process with exit(): what is held still reaches the file.
  std::atexit([] { openedLog->flush(); });
  std::thread([log] { log->runWriter(); }).detach();
  return log;
}

void AccessLog::record(const http::AnsweredRequest& answered) {
  thread_local std::string line;
  line.clear();
  appendCombinedLogLine(line, answered, timeFieldNow());
  bool wake = false;
  {
    std::lock_guard lock(lineMu_);
    const size_t before = held_.size();
    if (before + line.size() > kMostHeld) {
      ++dropped_;
      return;
    }
    held_.append(line);
    wake = before == 0 || (before < kEarlyWrite && held_.size() >= kEarlyWrite);
  }
  if (line.capacity() > kKeptCapacity) std::string().swap(line);
  if (wake) linesHeld_.notify_one();
}

void AccessLog::runWriter() {
  while (true) {
    {
      std::unique_lock lock(lineMu_);
      linesHeld_.wait(lock, [this] { return !held_.empty(); });
      linesHeld_.wait_for(lock, kBatchTime, [this] { return held_.size() >= kEarlyWrite; });
    }
    flush();
  }
}

void AccessLog::flush() {
  std::lock_guard lock(writeMu_);
  writeHeldLocked();
}

void AccessLog::writeHeldLocked() {
  uint64_t dropped = 0;
  {
    std::lock_guard lock(lineMu_);
    writing_.swap(held_);
    std::swap(dropped, dropped_);
  }
  if (!writing_.empty()) {
    if (writeAll(fd_, writing_)) {
      failing_ = false;
    } else if (!failing_) {
      failing_ = true;  // said once, not for every batch of a full disk
      logf("! Errore scrittura log degli accessi: {}", systemErrorText("write", path_, errno));
    }
  }
  writing_.clear();
  if (writing_.capacity() > kKeptCapacity) std::string().swap(writing_);
  if (dropped > 0) logf("! Log degli accessi: {} righe perse, il file non accetta scritture", dropped);
}

void AccessLog::reopen() {
  int fresh = openForAppending(path_);
  if (fresh < 0) {
    logf("! Errore riapertura log degli accessi: {}", systemErrorText("open", path_, errno));
    return;
  }
  {
    std::lock_guard lock(writeMu_);
    writeHeldLocked();  // the lines so far belong to the file open until now
    std::swap(fd_, fresh);
  }
  ::close(fresh);
  logf("* Log degli accessi riaperto: {}", path_);
}

}  // namespace brevant
