#include "scripting/db/sqlite_script_functions.h"

#include <memory>
#include <string>

#include "db/shared_sqlite.h"
#include "db/sqlite/sqlite_statements.h"
#include "scripting/db/result_table_lua.h"
#include "scripting/host_function.h"

namespace brevant {

namespace {

// Lua raises errors with longjmp, which skips C++ destructors. The functions below therefore do
// their argument checks before creating C++ objects, and keep the connection (a Lease) in a scope
// that has ended before anything can raise.

int pushFailure(lua_State* L, bool asBoolean, const std::string& message) {
  if (asBoolean) lua_pushboolean(L, 0);
  else lua_pushnil(L);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

int execStatements(lua_State* L) {
  if (lua_gettop(L) == 0) return pushFailure(L, true, kExecWithoutArgumentText);
  const char* sql = scripting::checkText(L, 1, nullptr);
  ExecCounts counts;
  std::string error;
  bool ok = false;
  if (auto database = sharedSqliteDatabase()) {
    if (auto lease = database->acquire(error)) {
      if (auto failure = runExecText(lease.connection(), sql, counts)) {
        lease.noteFailure();
        error = std::move(*failure);
      } else {
        ok = true;
      }
    }
  } else {
    error = kSqliteUnavailableText;
  }
  if (!ok) return pushFailure(L, true, error);
  lua_createtable(L, 0, 2);
  lua_pushnumber(L, static_cast<lua_Number>(counts.rowsAffected));
  lua_setfield(L, -2, "rows_affected");
  lua_pushnumber(L, static_cast<lua_Number>(counts.lastInsertId));
  lua_setfield(L, -2, "last_id");
  lua_pushnil(L);
  return 2;
}

// Runs in protected mode so that a Lua error while the table is built (out of memory) unwinds only
// to the query function, which still gives the connection back.
int buildResultTable(lua_State* L) {
  auto* cursor = static_cast<RowCursor*>(lua_touserdata(L, 1));
  lTableFromRows(L, *cursor);
  return 1;
}

enum class QueryOutcome { Table, Failure, LuaError };

int queryRows(lua_State* L) {
  if (lua_gettop(L) == 0) return pushFailure(L, false, kQueryWithoutArgumentText);
  const char* sql = scripting::checkText(L, 1, nullptr);
  QueryOutcome outcome = QueryOutcome::Failure;
  std::string error;
  if (auto database = sharedSqliteDatabase()) {
    if (auto lease = database->acquire(error)) {
      if (auto cursor = prepareQueryText(lease.connection(), sql, error, lease.statements())) {
        lua_pushcfunction(L, buildResultTable);
        lua_pushlightuserdata(L, cursor.get());
        if (lua_pcall(L, 1, 1, 0) != 0) {
          outcome = QueryOutcome::LuaError;
        } else if (cursor->failure()) {
          // Rows that stopped on an error are not a result: report the error, not a partial table.
          lua_pop(L, 1);
          lease.noteFailure();
          error = *cursor->failure();
        } else {
          outcome = QueryOutcome::Table;
        }
      } else {
        lease.noteFailure();
      }
    }
  } else {
    error = kSqliteUnavailableText;
  }
  if (outcome == QueryOutcome::LuaError) return lua_error(L);
  if (outcome == QueryOutcome::Failure) return pushFailure(L, false, error);
  lua_pushnil(L);
  return 2;
}

int openHandleExec(lua_State* L) { return execStatements(L); }
int openHandleQuery(lua_State* L) { return queryRows(L); }
int openHandleClose(lua_State* L) { return 0; }

int sqliteOpen(lua_State* L) {
  if (!sharedSqliteDatabase()) return pushFailure(L, false, kSqliteUnavailableText);
  lua_createtable(L, 0, 3);
  lua_pushcfunction(L, openHandleExec);
  lua_setfield(L, -2, "exec");
  lua_pushcfunction(L, openHandleQuery);
  lua_setfield(L, -2, "query");
  lua_pushcfunction(L, openHandleClose);
  lua_setfield(L, -2, "close");
  lua_pushnil(L);
  return 2;
}

int sqliteExec(lua_State* L) {
  if (!sharedSqliteDatabase()) return pushFailure(L, true, kSqliteUnavailableText);
  return execStatements(L);
}

int sqliteQuery(lua_State* L) {
  if (!sharedSqliteDatabase()) return pushFailure(L, false, kSqliteUnavailableText);
  return queryRows(L);
}

int sqliteClose(lua_State* L) {
  lua_pushboolean(L, 1);
  lua_pushnil(L);
  return 2;
}

void setGlobalWithAlias(lua_State* L, const char* name, const char* alias, lua_CFunction function) {
  lua_pushcfunction(L, function);
  lua_pushvalue(L, -1);
  lua_setglobal(L, name);
  lua_setglobal(L, alias);
}

}  // namespace

void registerSqliteFunctions(lua_State* L) {
  setGlobalWithAlias(L, "sqlite_open", "db_open", sqliteOpen);
  setGlobalWithAlias(L, "sqlite_query", "db_query", sqliteQuery);
  setGlobalWithAlias(L, "sqlite_exec", "db_exec", sqliteExec);
  setGlobalWithAlias(L, "sqlite_close", "db_close", sqliteClose);
}

bool isSqliteScriptFunction(lua_CFunction function) {
  // buildResultTable too: the query functions call it through the interpreter.
  for (lua_CFunction known : {sqliteOpen, sqliteQuery, sqliteExec, sqliteClose, openHandleExec, openHandleQuery,
                              openHandleClose, buildResultTable}) {
    if (function == known) return true;
  }
  return false;
}

}  // namespace brevant
