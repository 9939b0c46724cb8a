// A request body with a size limit: reads deliver the body up to the limit; a read that would pass it
// returns the bytes that still fit and fails with "http: request body too large", and so does every
// later read. The first such failure runs a callback once (the request entry uses it to have the
// connection closed after the response). Belongs to one request and its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "http/request.h"

namespace brevant {

inline constexpr const char* kBodyTooLarge = "http: request body too large";

class LimitedBodyReader : public http::BodyReader {
 public:
  // A negative `limit` is taken as 0.
  LimitedBodyReader(std::shared_ptr<http::BodyReader> inner, int64_t limit, std::function<void()> onTooLarge);

  http::ReadResult read(char* buffer, size_t capacity) override;

 private:
  std::shared_ptr<http::BodyReader> inner_;
  int64_t remaining_;
  std::function<void()> onTooLarge_;
  // Once the body ended or failed, every later read repeats that outcome without touching `inner_`.
  bool finished_ = false;
  http::ReadResult final_;
};

}  // namespace brevant
