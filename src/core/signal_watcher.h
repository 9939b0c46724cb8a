// The signal watcher: a thread that waits for the first SIGINT or SIGTERM and then runs the shutdown.
// SIGINT and SIGTERM must be blocked in every thread of the process, so that only the watcher ever
// takes them (a thread that opens them for a moment passes them on: shutdown_signals.h); signals
// after the first stay blocked and pending, which swallows them.
#pragma once

#include <functional>

namespace brevant {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards inherit the mask.
// Called by the main thread before it starts any other thread.
void blockShutdownSignals();

// Makes a write to a connection or pipe whose reader is gone fail with EPIPE instead of ending the
// process. A handler that does nothing is used rather than ignoring the signal, because programs the
// server starts get a handled signal back at its default, while an ignored one would stay ignored.
// Called once by the main thread at start-up.
void surviveBrokenPipes();

// Starts the watcher thread, which waits for the first SIGINT or SIGTERM and then calls `onSignal`
// on itself. `onSignal` is expected to end the process. Called once, from the main thread.
void startSignalWatcher(std::function<void()> onSignal);

}  // namespace brevant
