#include "scripting/chunk_runner.h"

#include "platform/whole_file.h"
#include "scripting/chunk_cache.h"
#include "scripting/error_text.h"
#include "scripting/script_context.h"

namespace brevant::scripting {
namespace {

// The interpreter is told the chunk name with a marker that keeps it verbatim in its own messages.
std::string loadNameFor(std::string_view displayName) {
  if (displayName == "<string>") return "=<string>";
  std::string name = "@";
  name.append(displayName);
  return name;
}

// A first line beginning with "#" (as in "#!/usr/bin/lua") is blanked; its line feed stays so that
// line numbers still count it.
std::string_view withoutHashLine(std::string_view source) {
  if (source.empty() || source.front() != '#') return source;
  size_t lineEnd = source.find_first_of("\r\n");
  if (lineEnd == std::string_view::npos) return {};
  return source.substr(lineEnd);
}

// Error values reaching here are texts (the message handler made them so); anything else is not
// converted, since that would allocate outside protected mode.
std::string popText(lua_State* L) {
  std::string message = "(error object is not a string)";
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    message.assign(text, length);
  }
  lua_pop(L, 1);
  return message;
}

}  // namespace

RunOutcome runSource(lua_State* L, std::string_view source, std::string_view displayName) {
  RunOutcome outcome;
  std::string loadName = loadNameFor(displayName);
  const int base = lua_gettop(L);
  // Nothing here allocates outside protected mode (loading and calling are protected), so no error
  // can escape: this also runs between the blocks of a page, outside any protected call.
  if (!source.empty() && source.front() == '\x1b') {
    // Precompiled chunks are not verified by the interpreter; only source text is run (the text is
    // then reported like any text with a byte that starts no token).
    return RunOutcome{false, compileErrorText(L, source, displayName, loadName, "")};
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, contextOf(L).tracebackHandlerRef);
  int status = loadChunkCached(L, source, loadName);
  if (status == LUA_ERRSYNTAX) {
    std::string parserMessage = popText(L);
    outcome.ok = false;
    outcome.errorText = compileErrorText(L, source, displayName, loadName, parserMessage);
  } else if (status != 0) {
    outcome.ok = false;
    outcome.errorText = popText(L);
  } else {
    status = lua_pcall(L, 0, 0, base + 1);
    if (status != 0) {
      outcome.ok = false;
      outcome.errorText = popText(L);
    }
  }
  lua_settop(L, base);
  return outcome;
}

RunOutcome runScriptFile(lua_State* L, const platform::FileName& name) {
  std::string source;
  std::string error;
  if (!platform::readWholeFile(name, source, error)) return RunOutcome{false, error};
  return runScriptText(L, source, name.text());
}

RunOutcome runScriptText(lua_State* L, std::string_view source, const std::string& path) {
  return runSource(L, withoutHashLine(source), path);
}

}  // namespace brevant::scripting
