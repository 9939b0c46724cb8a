// The Firebird functions given to scripts when Firebird support is on, and the start-up probe.
#pragma once

#include <lua.hpp>

#include "base/config.h"

namespace brevant {

// Installs firebird_open/query/exec/close and their aliases into `L`.
void registerFirebirdFunctions(lua_State* L, const Config& config);

// The start-up check of the Firebird port (a TCP connect with a time limit). Only logs.
void probeFirebird(const Config& config);

}  // namespace brevant
