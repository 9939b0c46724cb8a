// The signals the server acts on belong to the signal watcher (signal_watcher.h): SIGINT and SIGTERM,
// which shut it down, and SIGUSR1 and SIGHUP, which reopen its log file. Every other thread keeps
// them blocked. Programs started through system() or popen() inherit the signal mask of the thread
// that starts them, so such a thread lets the signals through for the length of the call
// (ShutdownSignalsOpen). A signal that lands on that thread meanwhile is passed on to the watcher,
// so it still has its effect there.
//
// Threads: passShutdownSignalsTo once, before any thread opens the signals; ShutdownSignalsOpen on
// any thread.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace brevant {

// SIGINT, SIGTERM, SIGUSR1 and SIGHUP.
sigset_t watchedSignalSet();

// SIGINT and SIGTERM: the signals that stop the server.
bool isShutdownSignal(int signal);

// Names the thread that takes the watched signals and installs the handler that passes on those
// arriving at a thread that opened them.
void passShutdownSignalsTo(pthread_t watcher);

// While alive, the calling thread has the watched signals unblocked; the thread's earlier mask comes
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
