// Tells the HTTP layer when a script request starts to wait or to run long, so that its thread is
// replaced in the event loop only then (a short script runs on the loop's thread without a hand-off).
// A request enters the blocking mode, once, when its script has run for more than a millisecond
// (checked every few thousand interpreter instructions) or calls a host function that is not known
// to return promptly (the io library and file methods, os.execute, Firebird functions, functions of
// loaded C modules...). SQLite functions count as prompt: their rare long waits (a lock held by
// another process) are left to the HTTP layer's watcher (http::WatchedScope, which the router puts
// around every script request). Called from the call-limit hook on the request's thread.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

// Interpreter instructions between two looks at the clock.
constexpr int kInstructionsBetweenChecks = 5000;

// Records the host functions that return promptly, from the libraries and web functions of a
// freshly built state. Once per process; later calls do nothing.
void learnPromptFunctions(lua_State* L);

// At the call of host function `function`: enters the blocking mode when it is not known to return
// promptly.
void watchHostCall(lua_State* L, lua_CFunction function);

// At a count event: enters the blocking mode when the script has run for more than a millisecond.
void watchRunningTime(lua_State* L);

}  // namespace brevant::scripting
