/*
 * Opens files for serving and settles who closes the descriptor. DiskEntry::open asks the cache
 * first and falls back to openToKeep, which opens through openWith and offers the result to the
 * cache. With held_ set, the held file owns fd_; otherwise the destructor or move assignment
 * closes it.
 */
#include "handlers/files/disk_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace brevant::files {

DiskEntry::~DiskEntry() {
  if (fd_ >= 0 && !held_) ::close(fd_);
}

DiskEntry::DiskEntry(DiskEntry&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      held_(std::move(other.held_)),
      error_(other.error_),
      viaSymlink_(other.viaSymlink_),
      info_(other.info_) {}

DiskEntry& DiskEntry::operator=(DiskEntry&& other) noexcept {
  if (this != &other) {
    // Must run before held_ is replaced: the old held_ decides whether the old descriptor is
    // closed here.
    if (fd_ >= 0 && !held_) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::move(other.held_);
    error_ = other.error_;
    viaSymlink_ = other.viaSymlink_;
    info_ = other.info_;
  }
  return *this;
}

DiskEntry DiskEntry::openWith(int dirFd, const platform::FileName& name) {
  DiskEntry entry;
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Trying without following a final link first costs nothing for ordinary files and tells the secret
  // check whether the name it sees is the name of the file itself.
  int fd = platform::openFileAt(dirFd, name, kFlags | O_NOFOLLOW);
  // O_NOFOLLOW fails with ELOOP on a final link. If the links form a loop, the second open fails
  // too and its errno is reported.
  if (fd < 0 && errno == ELOOP) {
    entry.viaSymlink_ = true;
    fd = platform::openFileAt(dirFd, name, kFlags);
  }
  if (fd < 0) {
    entry.error_ = errno;
    return entry;
  }
  if (::fstat(fd, &entry.info_) != 0) {
    // Saved before close, which may change errno.
    entry.error_ = errno;
    ::close(fd);
    return entry;
  }
  entry.fd_ = fd;
  return entry;
}

DiskEntry DiskEntry::open(const platform::FileName& name) {
  struct stat now {};
  int error = 0;
  std::shared_ptr<platform::HeldFile> held = platform::open_file_cache::lookUp(name, now, error);
  // With neither an error nor a held file, the name was found but still has to be opened.
  if (error != 0 || held) {
    DiskEntry entry;
    entry.error_ = error;
    if (held) {
      entry.fd_ = held->fd();
      entry.held_ = std::move(held);
      entry.info_ = now;
    }
    return entry;
  }
  return openToKeep(name, now);
}

DiskEntry DiskEntry::openToKeep(const platform::FileName& name, const struct stat& now) {
  DiskEntry entry = openWith(AT_FDCWD, name);
  if (entry.ok()) entry.held_ = platform::open_file_cache::keepIfSame(name, entry.fd_, entry.info_, now);
  return entry;
}

DiskEntry DiskEntry::openAt(int dirFd, const platform::FileName& name) { return openWith(dirFd, name); }

}  // namespace brevant::files
