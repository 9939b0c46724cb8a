// The bytes read from a connection and not yet consumed: the head being parsed, body bytes not yet
// read by the handler, pipelined requests. Memory is taken only while there is something to hold:
// an idle connection gives its buffer back (to a small per-thread cache), so thousands of idle
// keep-alive connections cost little. Belongs to one connection; used by the thread running it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace http {

class InputBuffer {
 public:
  InputBuffer() = default;
  ~InputBuffer() { release(); }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  std::string_view data() const { return {storage_ + begin_, end_ - begin_}; }
  size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  void consume(size_t n);

  // Room to read into, at least `minimum` bytes (moving or growing the storage when needed), but
  // never growing the whole buffer beyond `limit` bytes (the room may then be smaller).
  char* space(size_t minimum, size_t limit, size_t& room);
  void commit(size_t n) { end_ += n; }

  // Gives the storage back when nothing is held.
  void releaseIfEmpty() {
    if (empty()) release();
  }

 private:
  void release();
  char* storage_ = nullptr;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace http
