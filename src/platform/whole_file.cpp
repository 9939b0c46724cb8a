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

namespace platform {

namespace {

// Reads up to `want` bytes at the end of `content`. Returns the count read (0 at the end), -1 on
// an error.
ssize_t readMore(int fd, std::string& content, size_t want) {
  size_t had = content.size();
  content.resize(had + want);
  ssize_t n;
  do {
    n = ::read(fd, content.data() + had, want);
  } while (n < 0 && errno == EINTR);
  content.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
  return n;
}

}  // namespace

bool readWholeFile(const FileName& name, std::string& content, std::string& error) {
  const std::string& path = name.text();
  int fd = openFile(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = brevant::systemErrorText("open", path, errno);
    return false;
  }
  content.clear();
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // A regular file is read with one call in the usual case: a read that returns less than asked
  // has met the end of the file.
  size_t want = regular ? static_cast<size_t>(info.st_size) + 1 : 65536;
  while (true) {
    ssize_t n = readMore(fd, content, want);
    if (n < 0) {
      error = brevant::systemErrorText("read", path, errno);
      ::close(fd);
      return false;
    }
    if (n == 0 || (regular && static_cast<size_t>(n) < want)) break;
    want = 65536;
  }
  ::close(fd);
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
