/*
 * Installs the database globals of one Lua state, with `config` deciding whether Firebird's are
 * among them.
 */
#include "db/database_functions.h"

#include "scripting/db/firebird_functions.h"
#include "scripting/db/sqlite_script_functions.h"

namespace brevant {

void registerDatabaseFunctions(lua_State* L, const Config& config) {
  registerSqliteFunctions(L);
  if (config.FbEnabled) registerFirebirdFunctions(L, config);
}

}  // namespace brevant
