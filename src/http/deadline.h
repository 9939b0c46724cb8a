// A moment by which an I/O wait must end, or none. Connections keep one for reading a request and one
// for writing its response. Value type; any thread.
#pragma once

#include <chrono>

namespace http {

using Clock = std::chrono::steady_clock;

class Deadline {
 public:
  Deadline() = default;  // none: waits are unlimited
  static Deadline at(Clock::time_point when) {
    Deadline d;
    d.set_ = true;
    d.when_ = when;
    return d;
  }
  // `limit` from now; none when `limit` is zero or less (a time-out of zero means none).
  static Deadline after(std::chrono::nanoseconds limit) {
    return limit.count() > 0 ? at(Clock::now() + limit) : Deadline();
  }
  bool none() const { return !set_; }
  bool passed() const { return set_ && Clock::now() >= when_; }
  Clock::time_point when() const { return when_; }
  // The earlier of two deadlines (none counts as later than anything).
  static Deadline earlier(const Deadline& a, const Deadline& b) {
    if (a.none()) return b;
    if (b.none()) return a;
    return a.when_ <= b.when_ ? a : b;
  }

 private:
  bool set_ = false;
  Clock::time_point when_{};
};

}  // namespace http
