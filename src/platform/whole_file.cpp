#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fd_write.h"
#include "base/path.h"
#include "base/system_error.h"
#include "platform/open_file_cache.h"

namespace platform {

namespace {

// Reads up to `want` bytes at `offset` onto the end of `content`, or from the stream when `offset` is
// negative (a pipe has no offsets; a kept descriptor is shared, so its own offset means nothing).
// Returns the count read (0 at the end), -1 on an error.
ssize_t readMore(int fd, std::string& content, size_t want, off_t offset) {
  size_t had = content.size();
  content.resize(had + want);
  ssize_t n;
  do {
    n = offset < 0 ? ::read(fd, content.data() + had, want) : ::pread(fd, content.data() + had, want, offset);
  } while (n < 0 && errno == EINTR);
  content.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
  return n;
}

// Reads `fd` to its end into `content`; `size` is the file's size when it is a regular file, -1 for
// anything else (read as a stream). False, with errno set, when a read fails.
bool readToEnd(int fd, int64_t size, std::string& content) {
  content.clear();
  // A regular file is read with one call in the usual case: a read that returns less than asked
  // has met the end of the file.
  const bool regular = size >= 0;
  size_t want = regular ? static_cast<size_t>(size) + 1 : 65536;
  while (true) {
    ssize_t n = readMore(fd, content, want, regular ? static_cast<off_t>(content.size()) : -1);
    if (n < 0) return false;
    if (n == 0 || (regular && static_cast<size_t>(n) < want)) return true;
    want = 65536;
  }
}

}  // namespace

bool readWholeFile(const FileName& name, std::string& content, std::string& error) {
  const std::string& path = name.text();
  struct stat now {};
  int failed = 0;
  if (std::shared_ptr<HeldFile> held = open_file_cache::lookUp(name, now, failed)) {
    if (readToEnd(held->fd(), now.st_size, content)) return true;
    error = brevant::systemErrorText("read", path, errno);
    return false;
  }
  if (failed != 0) {
    error = brevant::systemErrorText("open", path, failed);
    return false;
  }
  int fd = openFile(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = brevant::systemErrorText("open", path, errno);
    return false;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::shared_ptr<HeldFile> kept = open_file_cache::keepIfSame(name, fd, info, now);
  bool read = readToEnd(fd, regular ? info.st_size : -1, content);
  int readError = errno;
  if (!kept) ::close(fd);
  if (!read) {
    error = brevant::systemErrorText("read", path, readError);
    return false;
  }
  return true;
}

namespace {

void makeParentFolders(const std::string& path) {
  const FileName dir = FileName::of(brevant::parentDir(path));
  if (dir.text() == "." || dir.text() == "/" || fileExists(dir)) return;
  makeParentFolders(dir.text());
  makeFolder(dir, 0755);
}

}  // namespace

bool writeWholeFile(const FileName& name, std::string_view content, std::string& error) {
  const std::string& path = name.text();
  if (name.ok()) makeParentFolders(path);
  int fd = openFile(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = brevant::systemErrorText("open", path, errno);
    return false;
  }
  if (!brevant::writeAll(fd, content)) {
    error = brevant::systemErrorText("write", path, errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    error = brevant::systemErrorText("close", path, errno);
    return false;
  }
  return true;
}

}  // namespace platform
