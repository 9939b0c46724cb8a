// The signal watcher: a thread that waits for the signals the server acts on. SIGUSR1 and SIGHUP
// (what log rotation sends) reopen the access log and the watcher waits on; the first SIGINT or
// SIGTERM runs the shutdown. The watched signals must be blocked in every thread of the process, so
// that only the watcher ever takes them (a thread that opens them for a moment passes them on:
// shutdown_signals.h); signals after the first SIGINT or SIGTERM stay blocked and pending, which
// swallows them.
#pragma once

#include <functional>

namespace brevant {

// Blocks the watched signals in the calling thread; threads started afterwards inherit the mask.
// Called by the main thread before it starts any other thread, so that a signal arriving before the
// watcher runs waits for it (a SIGHUP then never ends the process).
void blockWatchedSignals();

// Starts the watcher thread. It calls `onReopen` on itself for every SIGUSR1 or SIGHUP, and
// `onShutdown` for the first SIGINT or SIGTERM; `onShutdown` is expected to end the process. Called
// once, from the main thread.
void startSignalWatcher(std::function<void()> onShutdown, std::function<void()> onReopen);

}  // namespace brevant
