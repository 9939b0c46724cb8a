/*
 * Counts the inner reader's bytes down from the limit and stores the first end, error or overrun,
 * which then answers later reads.
 */
#include "app/body_limit.h"

#include <algorithm>

namespace brevant {

LimitedBodyReader::LimitedBodyReader(std::shared_ptr<http::BodyReader> inner, int64_t limit,
                                     std::function<void()> onTooLarge)
    : inner_(std::move(inner)), remaining_(std::max<int64_t>(limit, 0)), onTooLarge_(std::move(onTooLarge)) {}

http::ReadResult LimitedBodyReader::read(char* buffer, size_t capacity) {
  if (finished_) return {0, final_.eof, final_.error};
  if (capacity == 0) return {};
  // One byte more than what is left is enough to tell "ends at the limit" from "goes past it".
  if (static_cast<uint64_t>(remaining_) < capacity) capacity = static_cast<size_t>(remaining_) + 1;
  http::ReadResult result = inner_->read(buffer, capacity);
  // With 10 bytes left and a capacity of 100, the inner reader was asked for 11: up to 10 pass
  // here, 11 means too large.
  if (static_cast<int64_t>(result.size) <= remaining_) {
    remaining_ -= static_cast<int64_t>(result.size);
    if (result.eof || !result.error.empty()) {
      finished_ = true;
      final_ = {0, result.eof, result.error};
    }
    return result;
  }
  size_t fitting = static_cast<size_t>(remaining_);
  remaining_ = 0;
  finished_ = true;
  final_ = {0, false, kBodyTooLarge};
  // The failure is stored before this call, so a read made from inside the callback already gets
  // it.
  if (onTooLarge_) onTooLarge_();
  return {fitting, false, kBodyTooLarge};
}

}  // namespace brevant
