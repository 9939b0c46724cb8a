#include "scripting/program_starters.h"

#include "base/shutdown_signals.h"

namespace brevant::scripting {
namespace {

// Calls the library's own function (upvalue 1) with the arguments as they are. The arguments were
// checked before, so errors from here on can only be the interpreter's own (memory); the call is
// protected all the same so that the thread's signal mask is always put back.
int callOriginal(lua_State* L) {
  const int arguments = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  int status;
  {
    ShutdownSignalsOpen open;
    status = lua_pcall(L, arguments, LUA_MULTRET, 0);
  }
  if (status != 0) return lua_error(L);
  return lua_gettop(L);
}

// The argument checks of the originals, made here so that their error messages still name the
// function the script called.
int execute(lua_State* L) {
  luaL_optstring(L, 1, nullptr);
  return callOriginal(L);
}

int popen(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_optstring(L, 2, "r");
  return callOriginal(L);
}

void wrapField(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getfield(L, -1, name);
  if (!lua_iscfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushcclosure(L, wrapper, 1);
  lua_setfield(L, -2, name);
}

}  // namespace

void wrapProgramStarters(lua_State* L) {
  lua_getglobal(L, "os");
  if (lua_istable(L, -1)) wrapField(L, "execute", execute);
  lua_pop(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "io");
    if (lua_istable(L, -1)) wrapField(L, "popen", popen);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

}  // namespace brevant::scripting
