/*
 * Checks the arguments of host functions and raises their errors. The checks pass a wrong argument
 * to the raise functions, which build the message from the called name and the position of the
 * nearest script code, push it, and leave through lua_error. Since that jump skips C++
 * destructors, message strings are gone before it is made.
 */
#include "scripting/host_function.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scripting/value_text.h"

namespace brevant::scripting {
namespace {

// Both tests read `what`, so lua_getinfo must have filled the record with "S" before.
bool isHostLevel(const lua_Debug& ar) { return std::strcmp(ar.what, "C") == 0; }
bool isLostTailCall(const lua_Debug& ar) { return std::strcmp(ar.what, "tail") == 0; }

[[noreturn]] void raiseTop(lua_State* L) {
  lua_error(L);
  // Keeps the [[noreturn]] promise for the compiler, as lua_error is declared to return an int.
  std::abort();  // not reached: lua_error does not return
}

}  // namespace

const char* displaySource(const lua_Debug& ar) {
  const char* source = ar.source;
  // "@/srv/site/x.lua" gives "/srv/site/x.lua". The result points into the record's source and is
  // not a copy.
  if (source[0] == '@' || source[0] == '=') return source + 1;
  return source;
}

std::string whereNearestScript(lua_State* L, int level) {
  lua_Debug ar;
  for (; lua_getstack(L, level, &ar); ++level) {
    lua_getinfo(L, "Sl", &ar);
    if (isHostLevel(ar) || isLostTailCall(ar)) continue;
    return fmt::format("{}:{}:", displaySource(ar), ar.currentline);
  }
  return "";
}

std::string calledName(lua_State* L) {
  lua_Debug ar;
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name != nullptr) {
    // Names of hidden locals such as "(for generator)" come from loop machinery, not from the script.
    if (ar.name[0] != '(') return ar.name;
    return "(anonymous)";
  }
  // Level 0 gave no name, so the kind of its caller at level 1 decides between the two
  // placeholders.
  lua_Debug caller;
  if (lua_getstack(L, 1, &caller) && lua_getinfo(L, "S", &caller) && !isHostLevel(caller) &&
      !isLostTailCall(caller)) {
    return "?";
  }
  return "(anonymous)";
}

void pushPositioned(lua_State* L, std::string_view message) {
  // Level 0 is the running host function itself, so the search starts at its caller.
  std::string text = fmt::format("{} {}", whereNearestScript(L, 1), message);
  lua_pushlstring(L, text.data(), text.size());
}

void raisePositioned(lua_State* L, std::string_view message) {
  pushPositioned(L, message);
  raiseTop(L);
}

void raisePlain(lua_State* L, std::string_view message) {
  lua_pushlstring(L, message.data(), message.size());
  raiseTop(L);
}

void raiseArgTypeError(lua_State* L, int arg, const char* expected) {
  {
    // The inner block destroys the string before the jump; pushPositioned has left Lua's own copy
    // on the stack.
    std::string message = fmt::format("bad argument #{} to {} ({} expected, got {})", arg, calledName(L),
                                      expected, typeName(L, arg));
    pushPositioned(L, message);
  }
  raiseTop(L);
}

void raiseArgError(lua_State* L, int arg, std::string_view detail) {
  {
    std::string message = fmt::format("bad argument #{} to {} ({})", arg, calledName(L), detail);
    pushPositioned(L, message);
  }
  raiseTop(L);
}

const char* checkText(lua_State* L, int arg, size_t* length) {
  switch (lua_type(L, arg)) {
    case LUA_TSTRING:
      return lua_tolstring(L, arg, length);
    case LUA_TNUMBER: {
      NumberText text = numberText(lua_tonumber(L, arg));
      lua_pushlstring(L, text.data, text.size);
      // Pops the new text into the argument's place. `arg` must count from the bottom of the
      // stack, because the push shifts what a negative index means.
      lua_replace(L, arg);
      return lua_tolstring(L, arg, length);
    }
    default:
      raiseArgTypeError(L, arg, "string");
  }
}

lua_Number checkNumber(lua_State* L, int arg) {
  // Tests the type itself because lua_isnumber would also accept a string such as "10".
  if (lua_type(L, arg) != LUA_TNUMBER) raiseArgTypeError(L, arg, "number");
  return lua_tonumber(L, arg);
}

void checkAny(lua_State* L, int arg) {
  // LUA_TNONE differs from nil: f() fails here, f(nil) passes.
  if (lua_type(L, arg) == LUA_TNONE) raiseArgError(L, arg, "value expected");
}

int64_t truncateToInt64(lua_Number value) {
  // NaN and values beyond the 64-bit range have no integer; they become the most negative one.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return INT64_MIN;
  // The cast is defined only inside the range checked above, whose upper bound is excluded because
  // 2^63 does not fit. So -2.7 gives -2.
  return static_cast<int64_t>(value);
}

lua_Integer optInteger(lua_State* L, int arg, lua_Integer fallback) {
  if (lua_isnoneornil(L, arg)) return fallback;
  // Anything present but not a number raises an error instead of giving the fallback, even the
  // string "5".
  return static_cast<lua_Integer>(truncateToInt64(checkNumber(L, arg)));
}

}  // namespace brevant::scripting
