/*
 * Binds host functions to global names in a Lua state; both functions here set `print`, so
 * whichever runs last decides where a script's output goes.
 */
#include "scripting/web_functions.h"

#include "scripting/web_function_list.h"

namespace brevant::scripting {

void registerWebFunctions(lua_State* L) {
  lua_pushcfunction(L, webPrint);
  lua_setglobal(L, "print");
  // The standard io library stays registered as a module; only the global is replaced.
  lua_newtable(L);
  lua_pushcfunction(L, webPrint);
  // The table lies just below the pushed function, hence -2; this pops the function and leaves the
  // table for the next call to store.
  lua_setfield(L, -2, "write");
  lua_setglobal(L, "io");

  const luaL_Reg functions[] = {
      {"set_header", webSetHeader}, {"set_status", webSetStatus}, {"param", webParam},
      {"include", webInclude},      {"read_file", webReadFile},   {"write_file", webWriteFile},
      {"get_request", webGetRequest}, {"get_folium", webGetFolium}, {"make_url", webMakeUrl},
  };
  for (const luaL_Reg& function : functions) {
    lua_pushcfunction(L, function.func);
    lua_setglobal(L, function.name);
  }
}

void registerPagePrint(lua_State* L) {
  lua_pushcfunction(L, pagePrint);
  lua_setglobal(L, "print");
}

}  // namespace brevant::scripting
