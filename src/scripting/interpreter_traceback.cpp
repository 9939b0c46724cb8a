#include "scripting/interpreter_traceback.h"

namespace brevant::scripting {
namespace {

// The library shows this many levels first and, of a longer stack, the last ones after "...".
constexpr int kFirstLevels = 12;
constexpr int kLastLevels = 10;

// The chunk name as shown: whole for a name given with "@"; as the interpreter wrote it otherwise
// ("[C]", [string "..."], a name given with "=").
const char* shownSource(const lua_Debug& ar) { return ar.source[0] == '@' ? ar.source + 1 : ar.short_src; }

void pushLevelLine(lua_State* L, lua_State* thread, lua_Debug& ar) {
  lua_pushliteral(L, "\n\t");
  lua_getinfo(thread, "Snl", &ar);
  lua_pushfstring(L, "%s:", shownSource(ar));
  if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
  if (*ar.namewhat != '\0') {
    lua_pushfstring(L, " in function '%s'", ar.name);
  } else if (*ar.what == 'm') {
    lua_pushliteral(L, " in main chunk");
  } else if (*ar.what == 'C' || *ar.what == 't') {
    lua_pushliteral(L, " ?");
  } else {
    lua_pushfstring(L, " in function <%s:%d>", shownSource(ar), ar.linedefined);
  }
}

// debug.traceback([thread,] [message [, level]])
int luaTraceback(lua_State* L) {
  int arg = lua_isthread(L, 1) ? 1 : 0;
  lua_State* thread = arg == 1 ? lua_tothread(L, 1) : L;
  int level = thread == L ? 1 : 0;  // level 0 would be this function itself
  if (lua_isnumber(L, arg + 2)) {
    level = static_cast<int>(lua_tointeger(L, arg + 2));
    lua_pop(L, 1);
  }
  if (lua_gettop(L) == arg) {
    lua_pushliteral(L, "");
  } else if (!lua_isstring(L, arg + 1)) {
    return 1;  // a message that is not a text is returned as it is
  } else {
    lua_pushliteral(L, "\n");
  }
  lua_pushliteral(L, "stack traceback:");
  bool firstPart = true;
  lua_Debug ar;
  while (lua_getstack(thread, level++, &ar)) {
    if (level > kFirstLevels && firstPart) {
      if (!lua_getstack(thread, level + kLastLevels, &ar)) {
        --level;  // few enough levels left to show them all
      } else {
        lua_pushliteral(L, "\n\t...");
        while (lua_getstack(thread, level + kLastLevels, &ar)) ++level;
      }
      firstPart = false;
      continue;
    }
    pushLevelLine(L, thread, ar);
    lua_concat(L, lua_gettop(L) - arg);
  }
  lua_concat(L, lua_gettop(L) - arg);
  return 1;
}

}  // namespace

void installInterpreterTraceback(lua_State* L) {
  lua_getglobal(L, "debug");
  lua_pushcfunction(L, luaTraceback);
  lua_setfield(L, -2, "traceback");
  lua_pop(L, 1);
}

}  // namespace brevant::scripting
