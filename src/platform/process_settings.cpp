/*
 * Changes two process-wide kernel settings, the open file limit and the SIGPIPE disposition,
 * reading each first so that a repeated call leaves it alone.
 */
#include "platform/process_settings.h"

#include <signal.h>
#include <sys/resource.h>

namespace platform {

namespace {

void doNothing(int) {}

}  // namespace

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void surviveBrokenPipes() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
  // An ignored signal is replaced too: children would inherit it ignored.
  if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = doNothing;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, a signal arriving during a slow system call could make that call fail with
  // EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
