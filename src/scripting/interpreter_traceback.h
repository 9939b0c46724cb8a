// debug.traceback of the script states: the debug library's own text, line for line, except that a
// chunk compiled from a file is named by its whole path, where the library writes "..." and the last
// 52 bytes of a longer one. (The traceback of a failed run that ends a script is another text, made
// by error_text.h.) Request-thread only, like the state.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

// Puts the function into the state's debug table.
void installInterpreterTraceback(lua_State* L);

}  // namespace brevant::scripting
