// Compiling script text so that 0 and -0 stay two numbers.
//
// The interpreter's compiler keeps one constant per value in each function, and it takes 0 and -0 for
// the same value: in a function whose code folds -0.0 (or 0 * -1) into a constant before it meets the
// constant 0, every later 0 is -0, so that 7/0 gives -Inf. Its constant table cannot be reached from
// outside the interpreter, so the compiled chunk is looked at instead: when one of its functions holds
// a negative zero constant, the text is compiled again with every numeral of value zero written as
// the length of the empty string, a value the compiler does not fold into a constant. Chunks without
// a negative zero constant, nearly all of them, are compiled once and run as written.
//
// Every way of compiling text in a script state goes through here (chunk_cache.h, the base library's
// loaders in script_state.cpp). Request-thread only, like the state.
#pragma once

#include <lua.hpp>

#include <string>
#include <string_view>

namespace brevant::scripting {

// Like luaL_loadbuffer(L, source, size, loadName): pushes the compiled function, or the compiler's
// message, and returns the interpreter's status. `bytecode`, when given, receives the dump of the
// pushed function.
int compileSource(lua_State* L, std::string_view source, const char* loadName, std::string* bytecode = nullptr);

// For a function just compiled from `source` under `loadName`, on top of the stack (compileSource does
// both steps; loaders that compile by other means call this one): when it holds a negative zero
// constant, replaces it with the function compiled from `source` with zeros made at run time.
// `bytecode`, when given, receives the dump of the function left on top.
void keepZerosApart(lua_State* L, std::string_view source, const char* loadName, std::string* bytecode = nullptr);

// Whether the function on top of the stack holds a negative zero constant.
bool holdsNegativeZeroConstant(lua_State* L);

// `source` with every numeral whose value is zero (0, 0.0, 0x0, .0e5...) written as #"" (as (#"")
// before "^", which binds tighter than "#"). Line numbers stay as they were. Only for text that
// compiles.
std::string withRunTimeZeros(std::string_view source);

}  // namespace brevant::scripting
