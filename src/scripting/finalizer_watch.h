// Tells whether a script state may hold userdata with a finalizer, which decides whether closing the
// state has to run the interpreter's own close (it calls the finalizers: files are closed, loaded
// C modules unloaded) or can skip it (script_arena.h). Only a few host functions can make such
// userdata, or reach the metatables of existing ones: the io library, newproxy, require and
// package.loadlib, and getmetatable/debug.getmetatable/debug.setmetatable on a userdata. Called from
// the call-limit hook on the request's thread.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

// Records the host functions named above from a freshly built state. Once per process; later calls
// do nothing.
void learnFinalizerMakers(lua_State* L);

// At the call of host function `function` (its arguments on the stack of `L`): marks the state's
// context when the call may leave userdata with a finalizer behind.
void watchFinalizerMaker(lua_State* L, lua_CFunction function);

}  // namespace brevant::scripting
