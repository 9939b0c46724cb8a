// One file or directory opened for serving: its descriptor and its status, or the errno of the failed
// open. File serving takes an entry's size, kind and time from this one status. A regular file asked for
// by its full name again is served through the descriptor kept by the open-file cache (its status then is
// the lstat that found it unchanged); everything else is opened and fstat'ed here.
//
// Entries are opened with O_NONBLOCK so that a FIFO below the base directory never parks the request's
// thread waiting for a writer. Owned by one request on one thread; a descriptor of its own closes with the
// object, a kept one when the cache and its last user let it go.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/open_file_cache.h"
#include "platform/file_name.h"

namespace brevant::files {

class DiskEntry {
 public:
  DiskEntry() = default;
  ~DiskEntry();
  DiskEntry(DiskEntry&& other) noexcept;
  DiskEntry& operator=(DiskEntry&& other) noexcept;
  DiskEntry(const DiskEntry&) = delete;
  DiskEntry& operator=(const DiskEntry&) = delete;

  // Opens `name` (links followed), or finds it kept open. A refused name fails with the refusal's errno.
  static DiskEntry open(const platform::FileName& name);
  // Opens `name`, which open_file_cache::lookUp found (as `now`) but holds no descriptor of, and has the
  // cache keep it when it may.
  static DiskEntry openToKeep(const platform::FileName& name, const struct stat& now);
  // Opens `name` inside the open directory `dirFd`.
  static DiskEntry openAt(int dirFd, const platform::FileName& name);

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int error() const { return error_; }  // errno of the failed open or fstat; 0 when ok()
  const struct stat& info() const { return info_; }
  bool isDirectory() const { return S_ISDIR(info_.st_mode); }
  // True when the final name was a symbolic link (it was followed).
  bool viaSymlink() const { return viaSymlink_; }

 private:
  static DiskEntry openWith(int dirFd, const platform::FileName& name);
  int fd_ = -1;
  // Set when fd_ belongs to the open-file cache's held file (then it is not closed here).
  std::shared_ptr<platform::HeldFile> held_;
  int error_ = 0;
  bool viaSymlink_ = false;
  struct stat info_ {};
};

}  // namespace brevant::files
