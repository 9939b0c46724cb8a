/*
 * Supplies empty definitions of the registration and probe functions; calling them does nothing.
 */
#include "db/firebird/firebird_functions.h"

namespace brevant {

void registerFirebirdFunctions(lua_State* L, const Config& config) {}

void probeFirebird(const Config& config) {}

}  // namespace brevant
