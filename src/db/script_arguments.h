// Argument checks of the database functions given to scripts. Called inside lua_CFunctions on the
// request's thread. A failed check raises a Lua error (a longjmp): call these before creating any C++
// object whose destructor must run.
#pragma once

#include <lua.hpp>

namespace brevant {

// True when argument `index` is a string or a number (a number stands for its text).
bool isTextArgument(lua_State* L, int index);

// Raises "bad argument #<index> to <name> (<expected> expected, got <type>)" with the calling Lua
// code's position in front; <name> is the name the script called the function through. Never returns.
int raiseArgumentError(lua_State* L, int index, const char* expected);

// Argument `index` as text: a string as it is, a number by the script number rule (integral values as
// integers, others as the shortest round-trip form). Raises the argument error ("string" expected)
// for anything else. The text stays valid while the argument stays on the stack.
const char* checkTextArgument(lua_State* L, int index, size_t* length);

}  // namespace brevant
