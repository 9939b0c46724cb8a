// The SQLite functions of a script state: sqlite_open/query/exec/close and their db_* aliases, all
// working on the shared handle (shared_sqlite.h). Installed per request on the request's thread.
#pragma once

#include <lua.hpp>

namespace brevant {

// The texts scripts get when the shared handle is absent, or a function gets no argument at all.
inline constexpr const char* kSqliteUnavailableText = "SQLite3 non disponibile";
inline constexpr const char* kExecWithoutArgumentText = "exec: nessun argomento";
inline constexpr const char* kQueryWithoutArgumentText = "query: nessun argomento";

// Sets the SQLite globals of `L`; each alias holds the same function value as its main name.
void registerSqliteFunctions(lua_State* L);

// Whether `function` is one of the functions above (or a method of the handle tables they return).
bool isSqliteScriptFunction(lua_CFunction function);

}  // namespace brevant
