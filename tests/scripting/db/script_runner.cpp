/*
 * Lua scripts are run in a plain state and their results come back as one line of text, which lets
 * a test compare strings rather than inspect the Lua stack. The constructor opens the libraries,
 * registers the SQLite functions and then loads the prelude, which needs both: its last lines
 * alias functions that must already exist. Each run reuses the same state, so globals set by one
 * chunk are visible to the next.
 */
#include "scripting/db/script_runner.h"

#include <memory>

#include "db/shared_sqlite.h"
#include "scripting/db/sqlite_script_functions.h"

namespace brevant::testing {

namespace {

const char* const kPrelude = R"lua(
function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) ~= "table" then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    if type(a) == "number" and type(b) == "number" then return a < b end
    return tostring(a) < tostring(b)
  end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. show(v[k]) end
  return "{" .. table.concat(parts, ",") .. "}"
end
function showAll(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = show((select(i, ...))) end
  return table.concat(parts, "|")
end
q = sqlite_query
x = sqlite_exec
)lua";

}  // namespace

ScriptRunner::ScriptRunner() : L_(luaL_newstate()) {
  luaL_openlibs(L_);
  registerSqliteFunctions(L_);
  luaL_dostring(L_, kPrelude);
}

ScriptRunner::~ScriptRunner() { lua_close(L_); }

std::string ScriptRunner::run(const std::string& code) {
  lua_settop(L_, 0);
  // showAll goes below the chunk, so the chunk's results land right above it as its arguments.
  // With two results the stack holds three values and lua_gettop - 1 gives 2.
  lua_getglobal(L_, "showAll");
  if (luaL_loadbuffer(L_, code.data(), code.size(), "=test") != 0 || lua_pcall(L_, 0, LUA_MULTRET, 0) != 0) {
    std::string message = std::string("error: ") + lua_tostring(L_, -1);
    lua_settop(L_, 0);
    return message;
  }
  lua_call(L_, lua_gettop(L_) - 1, 1);
  std::string out = lua_tostring(L_, -1);
  lua_settop(L_, 0);
  return out;
}

void useDatabaseIn(const std::string& baseDir) {
  setSharedSqliteDatabase(std::make_shared<SqliteDatabase>(sqliteDataPath(baseDir)));
}

}  // namespace brevant::testing
