// The web functions of a script state: output (`print`, `io.write`), headers and status (`set_header`,
// `set_status`), request data (`param`, `get_request`, `get_folium`, `make_url`) and files (`include`,
// `read_file`, `write_file`). They act on the request, writer, path and configuration of the state's
// ScriptContext. Installed by both script handlers right after creating the state, on the request
// thread; server pages then put their page print in place of `print`.
#pragma once

#include <lua.hpp>

namespace brevant::scripting {

// Sets the web functions as globals of `L` (replacing `print`, and `io` by a table holding only
// `write`). Raises on failure; call in protected mode.
void registerWebFunctions(lua_State* L);

// Sets the global `print` to the page print of server pages: each value's text appended to the
// context's block buffer, then one line feed.
void registerPagePrint(lua_State* L);

}  // namespace brevant::scripting
