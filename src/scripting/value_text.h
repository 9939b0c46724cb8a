// Value texts: how script values become text for output, error values and text arguments. Numbers use
// the shortest round-trip form (integral values as integers), reference values "<type>: 0x<address>",
// and channels count as their own type. Called by the web functions, the page print, the error
// texts and the replaced base functions, on the request thread that owns the state.
#pragma once

#include <lua.hpp>

#include <cstddef>

namespace brevant::scripting {

// A number's text in a buffer that needs no destruction (host functions may be unwound by a Lua error).
struct NumberText {
  char data[40];
  size_t size = 0;
};
NumberText numberText(lua_Number value);

// The type name of the value at `index` as scripts see it ("channel" for channels, "nil" for none).
const char* typeName(lua_State* L, int index);

// Pushes the text of the value at `index` without consulting __tostring.
void pushPlainText(lua_State* L, int index);

// Pushes the text of the value at `index`; a value whose metatable has a __tostring function is first
// passed to it and its result converted. May run script code and raise its errors.
void pushValueText(lua_State* L, int index);

// Replacements for the base library's `tostring` and `type`, which know channels and number texts.
int luaToString(lua_State* L);
int luaType(lua_State* L);

}  // namespace brevant::scripting
