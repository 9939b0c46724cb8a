#include "core/signal_watcher.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "core/shutdown_signals.h"

namespace brevant {

namespace {

void doNothing(int) {}

}  // namespace

void surviveBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = doNothing;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

void blockShutdownSignals() {
  sigset_t set = shutdownSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void startSignalWatcher(std::function<void()> onSignal) {
  std::thread watcher([onSignal = std::move(onSignal)] {
    sigset_t set = shutdownSignalSet();
    int received = 0;
    // sigwait only fails for an invalid set; retry rather than shut down on a spurious return.
    while (sigwait(&set, &received) != 0) {
    }
    onSignal();
  });
  passShutdownSignalsTo(watcher.native_handle());
  watcher.detach();
}

}  // namespace brevant
