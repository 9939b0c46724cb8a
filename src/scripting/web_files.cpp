// include, read_file and write_file: files below the base directory and other scripts run in the state.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/path.h"
#include "base/system_error.h"
#include "platform/whole_file.h"
#include "scripting/chunk_runner.h"
#include "scripting/host_function.h"
#include "scripting/script_context.h"
#include "scripting/web_function_list.h"

namespace brevant::scripting {
namespace {

// The file a script names below `folder`. A name holding a NUL byte is refused as it was given: cleaning
// the joined path could drop a ".." segment with the NUL in it, and open another file.
platform::FileName fileNamed(std::string_view folder, std::string_view name,
                             std::string (*join)(std::string_view, std::string_view)) {
  if (name.find('\0') == std::string_view::npos) return platform::FileName::of(join(folder, name));
  std::string asGiven(folder);
  asGiven.push_back('/');
  asGiven.append(name);
  return platform::FileName::of(std::move(asGiven));
}

// Runs the included file; returns false with the error message (without position) in ctx.scratch.
bool runIncluded(lua_State* L, ScriptContext& ctx, std::string_view name) {
  // Names resolve against the folder of the page the request named, whoever includes.
  std::string folder = parentDir(joinUnderBase(ctx.config.BaseDir, ctx.requestPath));
  const platform::FileName path = fileNamed(folder, name, joinPath);
  struct stat info {};
  if (int error = platform::statFile(path, info); error != 0) {
    ctx.scratch =
        "include: file " + std::string(name) + " non trovato (" + systemErrorText("stat", path.text(), error) + ")";
    return false;
  }
  RunOutcome outcome = runScriptFile(L, path);
  if (outcome.ok) return true;
  ctx.scratch = "include: errore esecuzione " + std::string(name) + ": " + outcome.errorText;
  return false;
}

bool runIncludedSafely(lua_State* L, ScriptContext& ctx, std::string_view name) {
  try {
    return runIncluded(L, ctx, name);
  } catch (const std::exception& e) {
    ctx.scratch = std::string("include: ") + e.what();
    return false;
  }
}

}  // namespace

int webInclude(lua_State* L) {
  size_t length = 0;
  const char* text = checkText(L, 1, &length);
  std::string_view name(text, length);
  if (name.substr(0, 2) == "./") name.remove_prefix(2);
  ScriptContext& ctx = contextOf(L);
  if (runIncludedSafely(L, ctx, name)) return 0;
  pushPositioned(L, ctx.scratch);
  return lua_error(L);
}

namespace {

// The file's content (or the error text) into ctx.scratch; true on success.
bool readBelowBase(ScriptContext& ctx, std::string_view path) {
  try {
    std::string error;
    if (platform::readWholeFile(fileNamed(ctx.config.BaseDir, path, joinUnderBase), ctx.scratch, error)) {
      return true;
    }
    ctx.scratch = std::move(error);
  } catch (const std::exception& e) {
    ctx.scratch = e.what();
  }
  return false;
}

bool writeBelowBase(ScriptContext& ctx, std::string_view path, std::string_view content) {
  try {
    std::string error;
    if (platform::writeWholeFile(fileNamed(ctx.config.BaseDir, path, joinUnderBase), content, error)) {
      return true;
    }
    ctx.scratch = std::move(error);
  } catch (const std::exception& e) {
    ctx.scratch = e.what();
  }
  return false;
}

}  // namespace

int webReadFile(lua_State* L) {
  size_t length = 0;
  const char* path = checkText(L, 1, &length);
  ScriptContext& ctx = contextOf(L);
  if (readBelowBase(ctx, std::string_view(path, length))) {
    pushScratch(L, ctx);
    lua_pushnil(L);
  } else {
    lua_pushnil(L);
    pushScratch(L, ctx);
  }
  return 2;
}

int webWriteFile(lua_State* L) {
  size_t pathLength = 0;
  size_t contentLength = 0;
  const char* path = checkText(L, 1, &pathLength);
  const char* content = checkText(L, 2, &contentLength);
  ScriptContext& ctx = contextOf(L);
  if (writeBelowBase(ctx, std::string_view(path, pathLength), std::string_view(content, contentLength))) {
    lua_pushboolean(L, 1);
    lua_pushnil(L);
  } else {
    lua_pushboolean(L, 0);
    pushScratch(L, ctx);
  }
  return 2;
}

}  // namespace brevant::scripting
