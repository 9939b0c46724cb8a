// The channel library of the script state: a global table `channel` with `make([capacity])` and
// `select(case...)`, and channel values answering `send(v)`, `receive()` and `close()`. A script runs
// on one thread, so nothing can ever arrive on an empty channel or make room in a full one while the
// script waits: an operation that could only wait forever raises an error instead of hanging the
// request. Opened by the script state on its request thread.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

// Opens the library in `L` (the global `channel` and package.loaded.channel).
int openChannelLibrary(lua_State* L);

}  // namespace brevant::scripting
