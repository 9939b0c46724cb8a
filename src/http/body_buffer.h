// The part of a request body that the connection read before running the handler, held for the
// handler to read back: in memory up to a modest size, beyond it in an unlinked temporary file, so
// that many large uploads at once cost disk space rather than memory, and nothing is left on disk
// whatever way the process ends. Belongs to one connection; used by the thread that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http {

class BodyBuffer {
 public:
  BodyBuffer() = default;
  ~BodyBuffer() { clear(); }
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // Appends body bytes. Returns "" or, when the temporary file cannot take them, the error text.
  std::string append(std::string_view bytes);
  // Copies up to `capacity` of the bytes not yet read into `out` and returns how many; 0 once every
  // byte was read. A file that cannot be read back fills `error`.
  size_t read(char* out, size_t capacity, std::string& error);

  int64_t size() const { return size_; }
  int64_t unread() const { return size_ - readOffset_; }
  // Drops every byte (the file goes with them) for the next request.
  void clear();

 private:
  std::string spill(std::string_view bytes);

  std::string memory_;  // the bytes, while they fit in memory
  int file_ = -1;       // the bytes once they did not
  int64_t size_ = 0;
  int64_t readOffset_ = 0;
};

}  // namespace http
