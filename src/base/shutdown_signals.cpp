#include "base/shutdown_signals.h"

#include <signal.h>

#include <atomic>

namespace brevant {
namespace {

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGUSR1, SIGHUP};

pthread_t watcherThread;
std::atomic<bool> watcherNamed{false};

// Runs only on a thread that opened the signals. The watcher keeps them blocked, so there the
// signal waits as pending until its sigwait takes it.
void passOn(int signal) {
  if (watcherNamed.load(std::memory_order_acquire)) pthread_kill(watcherThread, signal);
}

}  // namespace

sigset_t watchedSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kWatchedSignals) sigaddset(&set, signal);
  return set;
}

bool isShutdownSignal(int signal) { return signal == SIGINT || signal == SIGTERM; }

void passShutdownSignalsTo(pthread_t watcher) {
  watcherThread = watcher;
  watcherNamed.store(true, std::memory_order_release);
  struct sigaction action {};
  action.sa_handler = passOn;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kWatchedSignals) sigaction(signal, &action, nullptr);
}

ShutdownSignalsOpen::ShutdownSignalsOpen() {
  if (!watcherNamed.load(std::memory_order_acquire)) return;
  sigset_t set = watchedSignalSet();
  opened_ = pthread_sigmask(SIG_UNBLOCK, &set, &previous_) == 0;
}

ShutdownSignalsOpen::~ShutdownSignalsOpen() {
  if (opened_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace brevant
