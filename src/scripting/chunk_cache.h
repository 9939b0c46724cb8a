// Compiled chunks kept per thread. Parsing a script is a large share of a short request, so a chunk
// whose text this thread compiled before under the same name is loaded from the bytecode the
// compiler made then. An entry is found by chunk name and whole source text: any change to the text
// compiles it again, and the bytecode never comes from anywhere but this process's own compiler.
#pragma once

#include <lua.hpp>

#include <string>
#include <string_view>

namespace brevant::scripting {

// Like compileSource(L, source, loadName) (signed_zeros.h): pushes the compiled chunk, or the
// compiler's error message, and returns the interpreter's status.
int loadChunkCached(lua_State* L, std::string_view source, const std::string& loadName);

// Forgets this thread's compiled chunks (for tests).
void clearChunkCache();

}  // namespace brevant::scripting
