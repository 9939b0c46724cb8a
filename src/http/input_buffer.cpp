/*
 * Keeps unconsumed bytes as one contiguous run between begin_ and end_: space() hands out room
 * after the run, commit() extends it and consume() shortens it from the front. Because space() may
 * move or replace the storage, pointers and views taken earlier must not be used after it.
 */
#include "http/input_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace http {

namespace {

constexpr size_t kStandardSize = 16384;

// Standard-size blocks kept per thread between connections, so that the usual request does not go
// through malloc and free.
struct BlockCache {
  std::vector<char*> blocks;
  ~BlockCache() {
    for (char* b : blocks) delete[] b;
  }
};
thread_local BlockCache tCache;

char* takeStandardBlock() {
  if (!tCache.blocks.empty()) {
    char* b = tCache.blocks.back();
    tCache.blocks.pop_back();
    return b;
  }
  return new char[kStandardSize];
}

void giveStandardBlock(char* b) {
  if (tCache.blocks.size() < 8) tCache.blocks.push_back(b);
  else delete[] b;
}

}  // namespace

void InputBuffer::consume(size_t n) {
  begin_ += std::min(n, size());
  // Rewinding once drained gives the next space() the whole block without a memmove.
  if (begin_ == end_) begin_ = end_ = 0;
}

char* InputBuffer::space(size_t minimum, size_t limit, size_t& room) {
  if (!storage_) {
    storage_ = takeStandardBlock();
    capacity_ = kStandardSize;
  }
  if (capacity_ - end_ < minimum && begin_ > 0) {
    std::memmove(storage_, storage_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (capacity_ - end_ < minimum && capacity_ < limit) {
    // Holding 16000 bytes in 16384 with minimum 1000 and limit 65536 grows to 32768; limit 20000
    // caps it there.
    size_t grown = std::min(std::max(capacity_ * 2, end_ + minimum), std::max(limit, capacity_));
    char* bigger = new char[grown];
    std::memcpy(bigger, storage_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    // Growth always exceeds kStandardSize, so this capacity identifies the blocks that may enter
    // the cache.
    if (capacity_ == kStandardSize) giveStandardBlock(storage_);
    else delete[] storage_;
    storage_ = bigger;
    capacity_ = grown;
  }
  room = capacity_ - end_;
  return storage_ + end_;
}

void InputBuffer::release() {
  if (!storage_) return;
  if (capacity_ == kStandardSize) giveStandardBlock(storage_);
  else delete[] storage_;
  storage_ = nullptr;
  capacity_ = 0;
  begin_ = end_ = 0;
}

}  // namespace http
