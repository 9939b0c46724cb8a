// The Firebird functions given to scripts when Firebird support is on. They hold the request's
// connections, so they are installed per request (prepared_state.cpp).
#pragma once

#include <lua.hpp>

#include "base/config.h"

namespace brevant {

// Installs firebird_open/query/exec/close and their aliases into `L`, which must be bound to a script
// context (contextOf): the context is marked as holding finalizers, since closing the state closes
// the connections.
void registerFirebirdFunctions(lua_State* L, const Config& config);

}  // namespace brevant
