// A script state made ready for a script handler: created with the web functions (script_state.h),
// then the database functions installed, and for server pages the page print. Shared by the .lua and .lsp handlers on the request thread.
#pragma once

#include <lua.hpp>

#include <string>

#include "scripting/script_context.h"
#include "scripting/script_state.h"

namespace brevant::scripting {

class PreparedState {
 public:
  explicit PreparedState(ScriptContext& context) : context_(context), state_(context) {}

  // Installs the database functions (and, for server pages, the page print last).
  // Returns "" or the error text when the state cannot be made ready.
  std::string prepare(bool pagePrint = false);

  lua_State* L() const { return state_.L(); }

 private:
  ScriptContext& context_;
  ScriptState state_;
};

}  // namespace brevant::scripting
