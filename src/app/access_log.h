// The access log file (-access-log): one Combined Log Format line per answered request.
//
// Requests are answered on the event loops, which must never wait for a disk: a loop thread only
// formats its line and appends it to the lines held in memory. A writer thread of the log's own
// writes what is held about a second after the first line of a batch (sooner when much is held), so
// lines reach the file at most about a second late and a busy server writes once per batch. The
// shutdown writes what is left (flush), and so does a process ending through exit().
//
// Rotation: reopen() (on SIGUSR1 or SIGHUP) writes what is held to the file open so far, then opens
// the file by its name anew; after `mv access.log access.log.1` the old lines are in access.log.1 and
// the new ones in a new access.log, none lost and none twice.
//
// Threads: record() from any thread; reopen() and flush() from any thread (the signal watcher, the
// shutdown). The log lives until the process ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "http/answered_request.h"

namespace brevant {

class AccessLog {
 public:
  // Opens `path` for appending, created with mode 0644 when missing, and starts the writer thread.
  // Returns null and the error text ("open /x/access.log: permission denied") when it cannot. The
  // log is never destroyed.
  static AccessLog* open(const std::string& path, std::string& error);

  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Holds the line for `answered`. Never waits for the disk.
  void record(const http::AnsweredRequest& answered);
  // Writes what is held, then opens the file by its name anew. When that fails, the log goes on in
  // the file open so far and the console says why.
  void reopen();
  // Writes everything held now.
  void flush();

  const std::string& path() const { return path_; }

 private:
  AccessLog(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void runWriter();
  void writeHeldLocked();

  const std::string path_;

  std::mutex writeMu_;  // the file and the order of writes
  int fd_;              // guarded by writeMu_
  std::string writing_;  // guarded by writeMu_
  bool failing_ = false;  // the last write failed and was reported (guarded by writeMu_)

  std::mutex lineMu_;
  std::condition_variable linesHeld_;
  std::string held_;     // lines not yet written (guarded by lineMu_)
  uint64_t dropped_ = 0;  // lines refused while too much was held (guarded by lineMu_)
};

}  // namespace brevant
