// SIGINT and SIGTERM belong to the signal watcher (signal_watcher.h): every other thread keeps them
// blocked. Programs started through system() or popen() inherit the signal mask of the thread that
// starts them, so such a thread lets the two signals through for the length of the call
// (ShutdownSignalsOpen). A signal that lands on that thread meanwhile is passed on to the watcher,
// so it still leads to the orderly shutdown.
//
// Threads: passShutdownSignalsTo once, before any thread opens the signals; ShutdownSignalsOpen on
// any thread.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace brevant {

// SIGINT and SIGTERM.
sigset_t shutdownSignalSet();

// Names the thread that takes the shutdown signals and installs the handler that passes on those
// arriving at a thread that opened them.
void passShutdownSignalsTo(pthread_t watcher);

// While alive, the calling thread has SIGINT and SIGTERM unblocked; the thread's earlier mask comes
// back at the end. Does nothing until a watcher is named.
class ShutdownSignalsOpen {
 public:
  ShutdownSignalsOpen();
  ~ShutdownSignalsOpen();
  ShutdownSignalsOpen(const ShutdownSignalsOpen&) = delete;
  ShutdownSignalsOpen& operator=(const ShutdownSignalsOpen&) = delete;

 private:
  bool opened_ = false;
  sigset_t previous_;
};

}  // namespace brevant
