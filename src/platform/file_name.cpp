/*
 * Checks a name once when it is built and carries the refusal inside it, so that each call here
 * can answer for a bad name without entering the kernel. The stat and folder calls return the
 * errno as their result, while the open calls return -1 and leave it in errno.
 */
#include "platform/file_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

FileName FileName::of(std::string text) {
  FileName name;
  if (text.empty()) {
    name.error_ = ENOENT;
  } else if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    name.error_ = EINVAL;
  }
  name.text_ = std::move(text);
  return name;
}

int statFile(const FileName& name, struct stat& info) {
  if (!name.ok()) return name.error();
  return ::stat(name.c_str(), &info) == 0 ? 0 : errno;
}

int statEntry(const FileName& name, struct stat& info) {
  if (!name.ok()) return name.error();
  return ::fstatat(AT_FDCWD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool mayRead(const FileName& name) {
  // AT_EACCESS checks the effective ids; without it the real ids would be used.
  return name.ok() && ::faccessat(AT_FDCWD, name.c_str(), R_OK, AT_EACCESS) == 0;
}

bool fileExists(const FileName& name) {
  struct stat info;
  // Any stat error counts as absent, including a dangling link or a parent folder that may not be
  // searched.
  return statFile(name, info) == 0;
}

int openFileAt(int dirFd, const FileName& name, int flags, mode_t mode) {
  if (!name.ok()) {
    // errno is set by hand because no system call ran to set it.
    errno = name.error();
    return -1;
  }
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openFile(const FileName& name, int flags, mode_t mode) { return openFileAt(AT_FDCWD, name, flags, mode); }

int makeFolder(const FileName& name, mode_t mode) {
  if (!name.ok()) return name.error();
  // Creates the last component only, and an existing entry is reported as EEXIST.
  return ::mkdir(name.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace platform
