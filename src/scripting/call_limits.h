// The interpreter limits every script state has: at most 256 active calls (the chunk and host functions
// counted; "stack overflow") and a value stack of 5120 slots ("registry overflow"). Enforced by a call
// hook, so the check costs one hook call per function call. The slot count is the sum of the frame
// sizes of the active calls as they begin (a script function's registers, a host function's
// arguments), counted per thread. The same hook watches for scripts that wait or run long
// (blocking_watch.h). Installed by the script state on its request thread.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

constexpr int kMaxActiveCalls = 256;
constexpr int kMaxStackSlots = 5120;

// Installs the limits on `L`; coroutines created from it inherit them.
void installCallLimits(lua_State* L);

}  // namespace brevant::scripting
