// Work to do when the process is about to end after a graceful shutdown that ran out of time, such as
// ending child processes that requests still wait on. Hooks run on the thread that ends the process.
#pragma once

#include <functional>

namespace brevant {

// Registers `hook` to run once, before the process exits at the end of the shutdown sequence.
// Safe to call from any thread, typically at start-up.
void addExitHook(std::function<void()> hook);

// Runs every registered hook in the order of registration. Called by the shutdown sequence only.
void runExitHooks();

}  // namespace brevant
