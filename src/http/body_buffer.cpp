#include "http/body_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fd_write.h"
#include "base/system_error.h"
#include "http/transport.h"
#include "platform/temp_file.h"

namespace http {

namespace {

// Bodies up to this size stay in memory: the usual form or small upload never touches the disk.
constexpr size_t kMemoryLimit = 64 << 10;

bool writeAll(int fd, std::string_view bytes, std::string& error) {
  if (brevant::writeAll(fd, bytes)) return true;
  error = "http: cannot hold the request body: " + brevant::systemErrorReason(errno);
  return false;
}

}  // namespace

std::string BodyBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (file_ < 0 && memory_.size() + bytes.size() <= kMemoryLimit) {
    memory_.append(bytes);
    size_ += static_cast<int64_t>(bytes.size());
    return {};
  }
  return spill(bytes);
}

std::string BodyBuffer::spill(std::string_view bytes) {
  std::string error;
  if (file_ < 0) {
    file_ = platform::openAnonymousTempFile();
    if (file_ < 0) return "http: cannot hold the request body: " + brevant::systemErrorReason(errno);
    // The bytes held so far go first; the file is written and read by offset from here on.
    if (!writeAll(file_, memory_, error)) return error;
    std::string().swap(memory_);
  }
  if (!writeAll(file_, bytes, error)) return error;
  size_ += static_cast<int64_t>(bytes.size());
  return {};
}

size_t BodyBuffer::read(char* out, size_t capacity, std::string& error) {
  size_t want = static_cast<size_t>(std::min<int64_t>(unread(), static_cast<int64_t>(capacity)));
  if (want == 0) return 0;
  if (file_ < 0) {
    std::memcpy(out, memory_.data() + readOffset_, want);
    readOffset_ += static_cast<int64_t>(want);
    return want;
  }
  ssize_t n;
  do n = ::pread(file_, out, want, readOffset_);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    error = "http: cannot read the held request body: " + brevant::systemErrorReason(n < 0 ? errno : EIO);
    return 0;
  }
  readOffset_ += n;
  return static_cast<size_t>(n);
}

void BodyBuffer::clear() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  std::string().swap(memory_);  // an idle connection holds no body memory
  size_ = readOffset_ = 0;
}

}  // namespace http
