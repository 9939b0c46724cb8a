/*
 * Turns Lua values into text and type names according to their type tag. pushPlainText is the
 * common base: pushValueText and luaToString try a __tostring function first and fall back to it,
 * and it sends numbers through numberText. Channels are userdata recognised by comparing their
 * metatable with the one held in the state's context, so naming a userdata that has a metatable
 * needs that context.
 */
#include "scripting/value_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/number_text.h"
#include "scripting/host_function.h"
#include "scripting/script_context.h"

namespace brevant::scripting {
namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

bool isChannel(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA) return false;
  if (!lua_getmetatable(L, index)) return false;
  const void* metatable = lua_topointer(L, -1);
  lua_pop(L, 1);
  return metatable != nullptr && metatable == contextOf(L).channelMetatable;
}

void pushAddressText(lua_State* L, const char* kind, const void* address) {
  char buffer[64];
  auto end = fmt::format_to_n(buffer, sizeof buffer, "{}: 0x{:x}", kind,
                              reinterpret_cast<uintptr_t>(address));
  lua_pushlstring(L, buffer, end.out - buffer);
}

}  // namespace

NumberText numberText(lua_Number value) {
  NumberText text;
  // The range test precedes the cast because converting an out-of-range double to long long is
  // undefined; NaN fails it too. So 3.0 gives "3" and -0.0 gives "0", while 2^63 itself takes the
  // shortest form below.
  if (value >= -kTwoTo63 && value < kTwoTo63 && value == std::trunc(value)) {
    auto end = fmt::format_to_n(text.data, sizeof text.data, "{}", static_cast<long long>(value));
    text.size = static_cast<size_t>(end.out - text.data);
    return text;
  }
  std::string shortest = shortestNumberText(value, 6);
  text.size = std::min(shortest.size(), sizeof text.data);
  std::memcpy(text.data, shortest.data(), text.size);
  return text;
}

const char* typeName(lua_State* L, int index) {
  int type = lua_type(L, index);
  if (type == LUA_TNONE) return "nil";
  if (type == LUA_TUSERDATA && isChannel(L, index)) return "channel";
  return lua_typename(L, type);
}

void pushPlainText(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      lua_pushliteral(L, "nil");
      return;
    case LUA_TBOOLEAN:
      if (lua_toboolean(L, index)) {
        lua_pushliteral(L, "true");
      } else {
        lua_pushliteral(L, "false");
      }
      return;
    case LUA_TNUMBER: {
      NumberText text = numberText(lua_tonumber(L, index));
      lua_pushlstring(L, text.data, text.size);
      return;
    }
    case LUA_TSTRING:
      lua_pushvalue(L, index);
      return;
    default:
      pushAddressText(L, typeName(L, index), lua_topointer(L, index));
      return;
  }
}

void pushValueText(lua_State* L, int index) {
  // Makes a relative index absolute, since the pushes below would shift it: with three values on
  // the stack, -1 becomes 3. Pseudo-indices pass through unchanged.
  index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
  if (luaL_getmetafield(L, index, "__tostring")) {
    if (lua_type(L, -1) == LUA_TFUNCTION) {
      lua_pushvalue(L, index);
      lua_call(L, 1, 1);
      // The result is converted without consulting its own __tostring, so a returned table becomes
      // an address text and callers find a string on top.
      pushPlainText(L, -1);
      lua_remove(L, -2);
      return;
    }
    lua_pop(L, 1);
  }
  pushPlainText(L, index);
}

int luaToString(lua_State* L) {
  checkAny(L, 1);
  if (luaL_getmetafield(L, 1, "__tostring")) {
    if (lua_type(L, -1) == LUA_TFUNCTION) {
      // The metamethod's own result is what tostring returns, whatever its type.
      lua_pushvalue(L, 1);
      lua_call(L, 1, 1);
      return 1;
    }
    lua_pop(L, 1);
  }
  pushPlainText(L, 1);
  return 1;
}

int luaType(lua_State* L) {
  checkAny(L, 1);
  lua_pushstring(L, typeName(L, 1));
  return 1;
}

}  // namespace brevant::scripting
