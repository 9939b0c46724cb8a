// coroutine.resume and coroutine.wrap of the script states, in place of the base library's.
//
// The interpreter runs a coroutine without a message handler, so an error that ends one reaches its
// resumer as it was raised, with the chunk names shortened and without the position that a handler
// gives a fault raised in a host function. Both functions complete such an error here, while the
// coroutine's calls can still be looked at (error_text.h). The function that coroutine.wrap returns
// then raises the completed value as it is: the library's own put the caller's position in front of
// the position the value already carried. Its own failures (resuming a dead coroutine) carry the
// caller's position, as before. Request-thread only, like the state.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

// Puts the two functions into the state's coroutine table.
void installCoroutineCalls(lua_State* L);

// The host function behind every function that coroutine.wrap returns (its upvalue is the coroutine).
int callWrappedCoroutine(lua_State* L);

}  // namespace brevant::scripting
