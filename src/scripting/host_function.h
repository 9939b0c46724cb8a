// Helpers for host functions (C functions that scripts call): argument checks with the interpreter's
// argument errors, errors with the position of the calling script code, and the name through which
// the script called the running function.
//
// Every raise* function and every check that fails ends the running host function by a Lua error
// (a longjmp through the interpreter): callers must not hold owning C++ objects (std::string,
// containers) alive across these calls. Request-thread only, like the state itself.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevant::scripting {

// "chunk:line:" of the nearest script function at `level` or above (host functions and lost tail calls
// are passed over); "" when the chain of calls holds no script function.
std::string whereNearestScript(lua_State* L, int level);

// The name through which the running host function was called ("param", "receive"), "?" when a script
// called it through an expression without a name, "(anonymous)" when a host function called it.
std::string calledName(lua_State* L);

// Pushes "<position> <message>" with the position of the nearest script code that led to the running
// host function.
void pushPositioned(lua_State* L, std::string_view message);

// Raises `message` with the position prefix of the calling script code.
[[noreturn]] void raisePositioned(lua_State* L, std::string_view message);

// Raises `message` as it is (failures that are not the interpreter's own).
[[noreturn]] void raisePlain(lua_State* L, std::string_view message);

// Raises "bad argument #<arg> to <name> (<expected> expected, got <type>)".
[[noreturn]] void raiseArgTypeError(lua_State* L, int arg, const char* expected);

// Raises "bad argument #<arg> to <name> (<detail>)".
[[noreturn]] void raiseArgError(lua_State* L, int arg, std::string_view detail);

// A text argument: a string, or a number converted by the number rule (the converted text replaces
// the argument on the stack, so the pointer stays valid while the argument is there).
const char* checkText(lua_State* L, int arg, size_t* length);

// A number argument (a string does not pass).
lua_Number checkNumber(lua_State* L, int arg);

// Any value, nil included, as long as the argument is present.
void checkAny(lua_State* L, int arg);

// A number cut toward zero; NaN and numbers outside the 64-bit range give INT64_MIN.
int64_t truncateToInt64(lua_Number value);

// An optional integer argument: `fallback` when absent or nil.
lua_Integer optInteger(lua_State* L, int arg, lua_Integer fallback);

// The source name shown in positions and tracebacks: the chunk name without its leading "@" or "=".
const char* displaySource(const lua_Debug& ar);

}  // namespace brevant::scripting
