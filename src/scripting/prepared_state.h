// A script state made ready for a script handler: created with the web and SQLite functions
// (script_state.h), then the Firebird functions installed when they are switched on (they hold the
// request's connections), and for server pages the page print. Shared by the .lua and .lsp handlers on the request thread.
#pragma once

#include <lua.hpp>

#include <string>

#include "scripting/script_context.h"
#include "scripting/script_state.h"

namespace brevant::scripting {

class PreparedState {
 public:
  explicit PreparedState(ScriptContext& context) : context_(context), state_(context) {}

  // Installs the Firebird functions when switched on (and, for server pages, the page print last).
  // Returns "" or the error text when the state cannot be made ready.
  std::string prepare(bool pagePrint = false);

  lua_State* L() const { return state_.L(); }

 private:
  ScriptContext& context_;
  ScriptState state_;
};

}  // namespace brevant::scripting
