// Waiting for a socket to become readable or writable, up to a deadline. Used by the connection's
// blocking-with-deadline I/O on the thread that runs the connection. The wait counts the thread as
// blocked (see blocking.h), so the reactor keeps other threads serving meanwhile.
#pragma once

#include <poll.h>

#include "http/deadline.h"

namespace http {

enum class WaitResult { ready, timeout, failed };

// Waits until `fd` shows one of `events` (POLLIN, POLLOUT), an error or a hang-up, or `deadline`
// passes.
WaitResult waitForFd(int fd, short events, const Deadline& deadline);

}  // namespace http
