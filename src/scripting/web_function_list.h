// The host functions behind the web functions, shared between the files that define them and the
// registration in web_functions.cpp. Internal to the scripting folder.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

int webPrint(lua_State* L);
int pagePrint(lua_State* L);
int webSetHeader(lua_State* L);
int webSetStatus(lua_State* L);
int webParam(lua_State* L);
int webInclude(lua_State* L);
int webReadFile(lua_State* L);
int webWriteFile(lua_State* L);
int webGetRequest(lua_State* L);
int webGetFolium(lua_State* L);
int webMakeUrl(lua_State* L);

}  // namespace brevant::scripting
