// The interpreter's own library functions that take file names (io.open, io.lines, io.input, io.output,
// os.remove, os.rename, package.loadlib, require) pass them to the C library as C strings, which end at a
// NUL byte: io.open("data.db\0.txt") would open data.db. In the states scripts run in, each of them is
// replaced by a guard that refuses a name holding a NUL the way the function reports a name the system
// refuses (EINVAL), and otherwise runs the library's function in its own call, unchanged.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

// Replaces the functions in a state being built, after the libraries were opened and before the watches
// learn their functions (each guard stands where its function stood and is learned in its place).
void guardFileNameFunctions(lua_State* L);

// True when the string at `index` holds a NUL byte (false for anything that is not a string).
bool holdsNulByte(lua_State* L, int index);

}  // namespace brevant::scripting
