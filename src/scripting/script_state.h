// The script state: one interpreter state per script request, with the standard libraries (package,
// base, table, io, os, string, math, debug, channel, coroutine), the module path, the call limits,
// the base functions that know this server's value texts and error positions, and the web functions.
// Made by restoring the thread's template state (script_arena.h), or built afresh when the thread's
// arena is not available. Owned by the script
// handler that created it, used only on that request's thread, closed when it goes away (on every way
// out of the handler).
#pragma once

#include <lua.hpp>

#include <string>

#include "scripting/script_arena.h"
#include "scripting/script_context.h"

namespace brevant::scripting {

class ScriptState {
 public:
  // Creates the state bound to `context`, which must outlive it. Check ready() before use.
  explicit ScriptState(ScriptContext& context);
  ~ScriptState();
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  lua_State* L() const { return L_; }
  // False when the state could not be made; failure() says why.
  bool ready() const { return L_ != nullptr && failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // Runs `install(L, data)` in protected mode (installing functions may fail like any script code).
  // Returns "" or the error text.
  std::string installProtected(void (*install)(lua_State*, void*), void* data);

 private:
  lua_State* L_ = nullptr;
  ScriptArena* arena_ = nullptr;
  std::string failure_;
};

// The module search path for `require`: LUA_PATH of the server process with ";;" standing for the
// default, or the default "./?.lua;<exe dir>/lua/?.lua;<exe dir>/lua/?/init.lua". Worked out once.
const std::string& modulePath();

}  // namespace brevant::scripting
