#include "scripting/finalizer_watch.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "scripting/script_context.h"

namespace brevant::scripting {
namespace {

std::once_flag learned;
std::vector<lua_CFunction> makers;  // sorted; written once, then only read
lua_CFunction getMetatable = nullptr;
lua_CFunction debugGetMetatable = nullptr;

lua_CFunction hostFunctionAt(lua_State* L, int index) {
  return lua_iscfunction(L, index) ? lua_tocfunction(L, index) : nullptr;
}

// Adds every host function of the table at the top of the stack, then pops it.
void learnAllOf(lua_State* L) {
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      if (lua_CFunction function = hostFunctionAt(L, -1)) makers.push_back(function);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
}

// The host function `name` of the table at the top of the stack, or nullptr.
lua_CFunction fieldFunction(lua_State* L, const char* name) {
  if (lua_type(L, -1) != LUA_TTABLE) return nullptr;
  lua_getfield(L, -1, name);
  lua_CFunction function = hostFunctionAt(L, -1);
  lua_pop(L, 1);
  return function;
}

void learnGlobal(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  if (lua_CFunction function = hostFunctionAt(L, -1)) makers.push_back(function);
  lua_pop(L, 1);
}

}  // namespace

void learnFinalizerMakers(lua_State* L) {
  std::call_once(learned, [L] {
    // The io library proper (the global io holds the web functions instead).
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaded");
    lua_getfield(L, -1, "io");
    learnAllOf(L);
    lua_pop(L, 1);  // loaded
    if (lua_CFunction loadlib = fieldFunction(L, "loadlib")) makers.push_back(loadlib);
    lua_getfield(L, -1, "loaders");
    learnAllOf(L);
    lua_pop(L, 1);  // package
    learnGlobal(L, "newproxy");
    learnGlobal(L, "require");
    lua_getglobal(L, "debug");
    if (lua_CFunction set = fieldFunction(L, "setmetatable")) makers.push_back(set);
    debugGetMetatable = fieldFunction(L, "getmetatable");
    lua_pop(L, 1);
    lua_getglobal(L, "getmetatable");
    getMetatable = hostFunctionAt(L, -1);
    lua_pop(L, 1);
    std::sort(makers.begin(), makers.end());
  });
}

void watchFinalizerMaker(lua_State* L, lua_CFunction function) {
  ScriptContext& ctx = contextOf(L);
  if (ctx.finalizers) return;
  // A userdata's metatable may get a new finalizer through the table that getmetatable returns.
  bool metatableOfUserdata =
      (function == getMetatable || function == debugGetMetatable) && lua_type(L, 1) == LUA_TUSERDATA;
  if (metatableOfUserdata || std::binary_search(makers.begin(), makers.end(), function)) ctx.finalizers = true;
}

}  // namespace brevant::scripting
