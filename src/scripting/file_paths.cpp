/*
 * Joins and cleans paths as text, words system errors for replies, and reads or writes whole
 * files. Both file functions turn the errno of the failing step into text through fileErrorText
 * before another call can change it. Writing first creates the missing folders above the file,
 * while reading grows the caller's string until the end is met.
 */
#include "scripting/file_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace brevant::scripting {

std::string joinPath(std::string_view base, std::string_view name) {
  // Cleaning an empty path would give ".", so two empty parts are answered before it.
  if (base.empty() && name.empty()) return "";
  if (base.empty()) return cleanPath(name);
  if (name.empty()) return cleanPath(base);
  std::string joined(base);
  joined.push_back('/');
  joined.append(name);
  return cleanPath(joined);
}

std::string parentDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept for the root's sake: "/x.lua" leaves "/", where cutting it off would leave
  // an empty path, which cleans to ".".
  std::string_view dir = path.substr(0, slash + 1);
  return cleanPath(dir);
}

std::string resolveUnderBase(std::string_view baseDir, std::string_view requestPath) {
  // With an empty base the slash would make the result rooted; without it "/x.lua" gives "x.lua".
  if (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
  return joinPath(baseDir, requestPath);
}

std::string fileErrorText(std::string_view op, std::string_view path, int errnoValue) {
  std::string reason = std::strerror(errnoValue);
  // The C library capitalises its messages; error texts in replies read as one lower-case sentence.
  if (!reason.empty() && reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
      !std::isupper(static_cast<unsigned char>(reason[1]))) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  std::string text(op);
  text.push_back(' ');
  text.append(path);
  text.append(": ");
  text.append(reason);
  return text;
}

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
  // Cuts off what the read did not fill: with 100 bytes held, 50 wanted and 20 read, 120 remain;
  // after an error, the first 100.
  content.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
  return n;
}

}  // namespace

bool readWholeFile(const platform::FileName& name, std::string& content, std::string& error) {
  const std::string& path = name.text();
  int fd = platform::openFile(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = fileErrorText("open", path, errno);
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
      // The text is made before close, which may overwrite errno.
      error = fileErrorText("read", path, errno);
      ::close(fd);
      return false;
    }
    // A regular file of 100 bytes is asked for 101, gives 100 and ends here. A pipe may return
    // less before its end, so there only a read of 0 bytes counts.
    if (n == 0 || (regular && static_cast<size_t>(n) < want)) break;
    // Reached by a regular file when it gave all that was asked, for example because it grew after
    // fstat.
    want = 65536;
  }
  ::close(fd);
  return true;
}

namespace {

void makeParentFolders(const std::string& path) {
  const platform::FileName dir = platform::FileName::of(parentDir(path));
  if (dir.text() == "." || dir.text() == "/" || platform::fileExists(dir)) return;
  // The outer folders come first: for "/a/b/c.txt" with nothing there, the calls go up to "/" and
  // then create "/a" and "/a/b" on the way back.
  makeParentFolders(dir.text());
  platform::makeFolder(dir, 0755);
}

}  // namespace

bool writeWholeFile(const platform::FileName& name, std::string_view content, std::string& error) {
  const std::string& path = name.text();
  if (name.ok()) makeParentFolders(path);
  int fd = platform::openFile(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = fileErrorText("open", path, errno);
    return false;
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = fileErrorText("write", path, errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) {
    error = fileErrorText("close", path, errno);
    return false;
  }
  return true;
}

}  // namespace brevant::scripting
