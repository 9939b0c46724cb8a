// Error texts of script runs as the site owner sees them in replies and page comments: syntax and
// compile errors with line, column and token; run-time error values with their position prefix; and
// the stack traceback. The message handlers here run inside the interpreter at the point of an error,
// while the failing calls are still on the stack. Request-thread only.
#pragma once

#include <lua.hpp>

#include <string>
#include <string_view>

namespace brevant::scripting {

// The error text for a chunk that the interpreter refused to compile. `source` is the compiled text,
// `displayName` the chunk name shown to the site owner, `loadName` the name it was compiled under and
// `parserMessage` the interpreter's message. Compiles prefixes of `source` in `L` to find the token
// where the parser stopped; leaves the stack of `L` as it found it.
std::string compileErrorText(lua_State* L, std::string_view source, std::string_view displayName,
                             std::string_view loadName, std::string_view parserMessage);

// `message`, a message of the interpreter's parser about the chunk compiled under `loadName`, with
// the chunk name whole where the parser wrote only "..." and its tail.
std::string parserMessageWithWholeName(std::string_view message, std::string_view loadName);

// "stack traceback:" and one line per active call from `firstLevel` on, cut to 7 + "\t..." + 7 lines
// when longer than 20.
std::string tracebackText(lua_State* L, int firstLevel);

// Message handler for a run whose failure ends a script, a server page block or an include: turns the
// error value into its text followed by a line feed and the traceback.
int tracebackHandler(lua_State* L);

// Message handler for errors that a script catches itself (pcall, xpcall): keeps the error value and
// only completes its position prefix.
int positionHandler(lua_State* L);

// Replacements for the base library's `error`, `pcall` and `xpcall`: positions name the whole chunk
// name, and a text error value at a level gets the position of the nearest script code.
int luaErrorFunction(lua_State* L);
int luaPcall(lua_State* L);
int luaXpcall(lua_State* L);

// The text error value `message` that ended the coroutine `thread`, completed the way the message
// handlers complete the errors of running code (whole chunk names, the position of a fault raised in
// a host function): the interpreter runs coroutines without a handler. The coroutine's calls are still
// on its stack, the raising one at level 0.
std::string coroutineErrorText(lua_State* thread, std::string_view message);

// Records that the call limits refused the call at `depth` of `thread`: that refused call is not shown
// in the traceback, since it never began.
void noteRefusedCall(lua_State* thread, int depth);

}  // namespace brevant::scripting
