// Running script code in a script state: a script file (first "#" line skipped, line numbers kept,
// the chunk named by its path) or a text under a given chunk name, in protected mode, with the error
// text of a failed run (file-system error, syntax or compile error, run-time error with traceback).
// Used by the script handlers and by `include`, on the request thread that owns the state.
#pragma once

#include <lua.hpp>

#include <string>
#include <string_view>

#include "platform/file_name.h"

namespace brevant::scripting {

struct RunOutcome {
  bool ok = true;
  std::string errorText;  // when !ok
};

// Compiles `source` as one chunk named `displayName` ("<string>" for server page blocks) and calls it
// without arguments; its results are dropped.
RunOutcome runSource(lua_State* L, std::string_view source, std::string_view displayName);

// Reads the file `name` and runs it like runSource, named by its text.
RunOutcome runScriptFile(lua_State* L, const platform::FileName& name);

// Runs the text of the script file at `path` (already read) as runScriptFile would.
RunOutcome runScriptText(lua_State* L, std::string_view source, const std::string& path);

}  // namespace brevant::scripting
