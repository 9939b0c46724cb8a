// The database functions given to scripts: the SQLite functions always, the Firebird functions when
// Firebird support is on.
#pragma once

#include <lua.hpp>

#include "base/config.h"

namespace brevant {

// Installs the database functions as globals of `L`. Called by both script handlers for every
// script request, after the web functions.
void registerDatabaseFunctions(lua_State* L, const Config& config);

}  // namespace brevant
