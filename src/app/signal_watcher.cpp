#include "app/signal_watcher.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "base/shutdown_signals.h"

namespace brevant {

void blockWatchedSignals() {
  sigset_t set = watchedSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void startSignalWatcher(std::function<void()> onShutdown, std::function<void()> onReopen) {
  std::thread watcher([onShutdown = std::move(onShutdown), onReopen = std::move(onReopen)] {
    sigset_t set = watchedSignalSet();
    while (true) {
      int received = 0;
      // sigwait only fails for an invalid set; wait again rather than act on a spurious return.
      if (sigwait(&set, &received) != 0) continue;
      if (isShutdownSignal(received)) break;
      onReopen();
    }
    onShutdown();
  });
  passShutdownSignalsTo(watcher.native_handle());
  watcher.detach();
}

}  // namespace brevant
