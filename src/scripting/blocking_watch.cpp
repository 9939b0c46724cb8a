#include "scripting/blocking_watch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "scripting/db/sqlite_script_functions.h"
#include "scripting/script_context.h"
#include "scripting/web_function_list.h"

namespace brevant::scripting {
namespace {

std::once_flag learned;
std::vector<lua_CFunction> promptFunctions;  // sorted; written once, then only read

constexpr auto kLongRun = std::chrono::milliseconds(1);

// Adds the host functions of table `name` (a global, or the field of one) except `excluded`.
void learnTable(lua_State* L, const char* name, std::initializer_list<const char*> excluded = {}) {
  lua_getglobal(L, name);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    bool skip = lua_type(L, -2) == LUA_TSTRING &&
                std::any_of(excluded.begin(), excluded.end(),
                            [&](const char* e) { return std::strcmp(e, lua_tostring(L, -2)) == 0; });
    if (!skip && lua_iscfunction(L, -1)) promptFunctions.push_back(lua_tocfunction(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void learnChannelMethods(lua_State* L) {
  lua_getglobal(L, "channel");
  lua_getfield(L, -1, "make");
  lua_call(L, 0, 1);
  if (lua_getmetatable(L, -1)) {
    lua_getfield(L, -1, "__index");
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      if (lua_iscfunction(L, -1)) promptFunctions.push_back(lua_tocfunction(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
  }
  lua_pop(L, 2);
}

// The function that coroutine.wrap returns is a host function of its own.
void learnCoroutineWrapper(lua_State* L) {
  lua_getglobal(L, "coroutine");
  lua_getfield(L, -1, "wrap");
  luaL_loadstring(L, "");
  lua_call(L, 1, 1);
  if (lua_iscfunction(L, -1)) promptFunctions.push_back(lua_tocfunction(L, -1));
  lua_pop(L, 2);
}

// Iterators that library functions return are host functions found in no table: ipairs' own, and
// the one string.gmatch makes (every gmatch closure shares it).
void learnIterators(lua_State* L) {
  if (luaL_loadstring(L, "local f = ipairs({}) local g = string.gmatch('', '') return f, g") != 0 ||
      lua_pcall(L, 0, 2, 0) != 0) {
    lua_pop(L, 1);
    return;
  }
  for (int i = -2; i <= -1; ++i) {
    if (lua_iscfunction(L, i)) promptFunctions.push_back(lua_tocfunction(L, i));
  }
  lua_pop(L, 2);
}

void enterBlocking(ScriptContext& ctx) {
  if (!ctx.blocking) ctx.blocking.emplace();
}

}  // namespace

void learnPromptFunctions(lua_State* L) {
  std::call_once(learned, [L] {
    // The globals: base functions and web functions. Loading files by name may meet a pipe.
    learnTable(L, "_G", {"dofile", "loadfile"});
    learnTable(L, "string");
    learnTable(L, "table");
    learnTable(L, "math");
    learnTable(L, "coroutine");
    learnTable(L, "channel");
    learnTable(L, "os", {"execute"});
    learnTable(L, "debug", {"debug"});
    learnTable(L, "package", {"loadlib"});
    // The global io holds only the web functions' write; the io library itself stays out.
    learnTable(L, "io");
    learnChannelMethods(L);
    learnCoroutineWrapper(L);
    learnIterators(L);
    // Server pages install their print later, per request.
    promptFunctions.push_back(pagePrint);
    std::sort(promptFunctions.begin(), promptFunctions.end());
  });
}

void watchHostCall(lua_State* L, lua_CFunction function) {
  ScriptContext& ctx = contextOf(L);
  if (ctx.blocking) return;
  if (std::binary_search(promptFunctions.begin(), promptFunctions.end(), function)) return;
  // Work on the local SQLite file is brief; a wait for its lock is found by the HTTP layer's watcher
  // like any other long stretch of a script request.
  if (isSqliteScriptFunction(function)) return;
  enterBlocking(ctx);
}

void watchRunningTime(lua_State* L) {
  ScriptContext& ctx = contextOf(L);
  if (ctx.blocking) return;
  if (std::chrono::steady_clock::now() - ctx.started > kLongRun) enterBlocking(ctx);
}

}  // namespace brevant::scripting
