// os.execute and io.popen start programs through system() and popen(), which give the program the
// signal mask of the calling thread. Server threads keep SIGINT and SIGTERM blocked for the signal
// watcher, so these two are replaced by versions that open the signals for the length of the call:
// the programs can then be interrupted and terminated as usual.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

// Replaces os.execute and the io library's popen (package.loaded.io) in a state being built, after
// both libraries were opened.
void wrapProgramStarters(lua_State* L);

}  // namespace brevant::scripting
