/*
 * Waits with ppoll, working out the time left afresh each round, so that a signal or an early
 * wake-up does not stretch the wait past its deadline.
 */
#include "http/fd_wait.h"

#include <cerrno>
#include <ctime>

#include "http/blocking.h"

namespace http {

WaitResult waitForFd(int fd, short events, const Deadline& deadline) {
  BlockingScope blocked;
  while (true) {
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (!deadline.none()) {
      auto left = deadline.when() - Clock::now();
      // A passed deadline ends the wait without a poll, even if `fd` is ready.
      if (left.count() <= 0) return WaitResult::timeout;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      // With 2.5 s left, ns is 2,500,000,000: tv_sec 2, tv_nsec 500,000,000.
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeoutPtr = &timeout;
    }
    pollfd p{fd, events, 0};
    int n = ::ppoll(&p, 1, timeoutPtr, nullptr);
    if (n > 0) return (p.revents & POLLNVAL) ? WaitResult::failed : WaitResult::ready;
    if (n == 0) {
      if (deadline.passed()) return WaitResult::timeout;
      continue;
    }
    if (errno != EINTR) return WaitResult::failed;
  }
}

}  // namespace http
