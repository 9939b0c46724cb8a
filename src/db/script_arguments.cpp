/*
 * Checks script arguments and reads them as text, turning a number into a string in its own stack
 * slot so that Lua owns the bytes returned.
 */
#include "db/script_arguments.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/number_text.h"

namespace brevant {

namespace {

// Decimal exponents from -4 to this bound minus one are written positionally.
constexpr int kPlainExponentLimit = 6;

std::string numberText(lua_Number value) {
  constexpr double kTwoPow63 = 9223372036854775808.0;
  // The upper bound is exclusive because 2^63 does not fit a long long. So 3.0 gives "3", while
  // 0.5, NaN and the infinities go to shortestNumberText.
  if (std::trunc(value) == value && value >= -kTwoPow63 && value < kTwoPow63)
    return fmt::format("{}", static_cast<long long>(value));
  return shortestNumberText(value, kPlainExponentLimit);
}

}  // namespace

bool isTextArgument(lua_State* L, int index) {
  int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

int raiseArgumentError(lua_State* L, int index, const char* expected) {
  lua_Debug call;
  const char* name = "?";
  // Level 0 is the running C function itself; "?" stays when Lua knows no name for it.
  if (lua_getstack(L, 0, &call) != 0 && lua_getinfo(L, "n", &call) != 0 && call.name != nullptr) name = call.name;
  const char* got = lua_type(L, index) == LUA_TNONE ? "nil" : luaL_typename(L, index);
  return luaL_error(L, "bad argument #%d to %s (%s expected, got %s)", index, name, expected, got);
}

const char* checkTextArgument(lua_State* L, int index, size_t* length) {
  int type = lua_type(L, index);
  if (type == LUA_TNUMBER) {
    {
      std::string text = numberText(lua_tonumber(L, index));
      lua_pushlstring(L, text.data(), text.size());
    }
    // Pops the new string into the argument's slot, so `index` must count from the bottom: a
    // negative one would name another slot after the push.
    lua_replace(L, index);
  } else if (type != LUA_TSTRING) {
    raiseArgumentError(L, index, "string");
  }
  return lua_tolstring(L, index, length);
}

}  // namespace brevant
