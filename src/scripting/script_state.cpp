#include "scripting/script_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/path.h"
#include "platform/whole_file.h"
#include "scripting/blocking_watch.h"
#include "scripting/call_limits.h"
#include "scripting/channel_library.h"
#include "scripting/coroutine_calls.h"
#include "scripting/db/sqlite_script_functions.h"
#include "scripting/error_text.h"
#include "scripting/file_name_guards.h"
#include "scripting/finalizer_watch.h"
#include "scripting/host_function.h"
#include "scripting/interpreter_traceback.h"
#include "scripting/program_starters.h"
#include "scripting/signed_zeros.h"
#include "scripting/value_text.h"
#include "scripting/web_functions.h"

namespace brevant::scripting {
namespace {

void* allocate(void* /*context*/, void* block, size_t /*oldSize*/, size_t newSize) {
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, newSize);
}

// Every interpreter call that can fail runs in protected mode; reaching this is a fault of ours.
int panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  logf("! Errore interno dello script: {}", message ? message : "?");
  std::abort();
}

std::string executableDir() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return parentDir(std::string_view(buffer, static_cast<size_t>(n)));
}

std::string buildModulePath() {
  std::string exeDir = executableDir();
  std::string defaults = "./?.lua;" + exeDir + "/lua/?.lua;" + exeDir + "/lua/?/init.lua";
  const char* fromEnvironment = std::getenv("LUA_PATH");
  if (fromEnvironment == nullptr) return defaults;
  std::string path = fromEnvironment;
  const std::string replacement = ";" + defaults + ";";
  for (size_t at = path.find(";;"); at != std::string::npos; at = path.find(";;", at + replacement.size())) {
    path.replace(at, 2, replacement);
  }
  return path;
}

// os.exit ends the process at once, like an exit from the interpreter's host would, without running
// the process's teardown under threads that are still serving.
int luaOsExit(lua_State* L) {
  lua_Integer code = optInteger(L, 1, 0);
  // Log lines this thread or others still hold would be lost with the process.
  brevant::flushLog();
  std::fflush(nullptr);
  ::_exit(static_cast<int>(code));
}

// The base loaders also accept precompiled chunks, which the interpreter does not verify; scripts
// load source text only.
bool isPrecompiled(const char* text, size_t length) { return length > 0 && text[0] == '\x1b'; }

// A compiler message on top of the stack about the chunk `loadName`, with the chunk name whole.
void pushMessageWithWholeName(lua_State* L, const char* loadName) {
  if (lua_type(L, -1) != LUA_TSTRING) return;
  ScriptContext& ctx = contextOf(L);
  {
    size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    ctx.scratch = parserMessageWithWholeName(std::string_view(message, length), loadName);
  }
  pushScratch(L, ctx);
  lua_replace(L, -2);
}

// The `count` pieces in the table at `index`, joined; the text stays on the stack above them.
std::string_view joinedPieces(lua_State* L, int index, int count) {
  luaL_Buffer joined;
  luaL_buffinit(L, &joined);
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, index, i);
    luaL_addvalue(&joined);
  }
  luaL_pushresult(&joined);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  return {text, length};
}

int luaLoadString(lua_State* L) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const char* name = luaL_optstring(L, 2, text);
  if (isPrecompiled(text, length)) {
    lua_pushnil(L);
    lua_pushliteral(L, "precompiled chunks are not accepted");
    return 2;
  }
  if (compileSource(L, std::string_view(text, length), name) == 0) return 1;
  pushMessageWithWholeName(L, name);
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// The reader's function is at stack index 1, the piece being read at 3, and the pieces read so far
// at 4 (a table), to compile the whole text again when its zeros need it (signed_zeros.h).
struct PieceReader {
  lua_State* L;
  int function;
  bool first;
  bool refused;
  int pieces;
};

const char* readPiece(lua_State* L, void* data, size_t* size) {
  auto* reader = static_cast<PieceReader*>(data);
  lua_pushvalue(L, reader->function);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
  lua_replace(L, 3);  // keeps the piece alive while the parser reads it
  lua_pushvalue(L, 3);
  lua_rawseti(L, 4, ++reader->pieces);
  const char* piece = lua_tolstring(L, 3, size);
  if (reader->first && *size > 0) {
    reader->first = false;
    if (isPrecompiled(piece, *size)) {
      reader->refused = true;
      *size = 0;
      return nullptr;
    }
  }
  return piece;
}

int luaLoad(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* name = luaL_optstring(L, 2, "=(load)");
  lua_settop(L, 3);
  lua_newtable(L);
  PieceReader reader{L, 1, true, false, 0};
  int status = lua_load(L, readPiece, &reader, name);
  if (reader.refused) {
    lua_pushnil(L);
    lua_pushliteral(L, "precompiled chunks are not accepted");
    return 2;
  }
  if (status == 0) {
    if (holdsNegativeZeroConstant(L)) {
      std::string_view text = joinedPieces(L, 4, reader.pieces);
      lua_insert(L, -2);  // the function back on top, its text kept below it
      keepZerosApart(L, text, name);
    }
    return 1;
  }
  pushMessageWithWholeName(L, name);
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// loadfile, dofile and the module loader look at the file first so that precompiled files are refused
// as well; the interpreter's loader then reads it (and reports files it cannot open).
bool isPrecompiledFile(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  int c = std::fgetc(file);
  if (c == '#') {
    while (c != EOF && c != '\n') c = std::fgetc(file);
    if (c == '\n') c = std::fgetc(file);
  }
  std::fclose(file);
  return c == '\x1b';
}

// The text that luaL_loadfile compiles from `path`: the file less a first line that begins with "#"
// (its line feed stays, so that line numbers still count that line). Empty when it cannot be read.
std::string compiledTextOfFile(const char* path) {
  std::string text;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return text;
  char buffer[8192];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  if (!text.empty() && text.front() == '#') {
    size_t lineEnd = text.find('\n');
    text.erase(0, lineEnd == std::string::npos ? text.size() : lineEnd);
  }
  return text;
}

// Loads the file named by the string at `nameIndex` (which is `path`) as loadfile does.
int loadFileOnStack(lua_State* L, int nameIndex, const char* path) {
  if (holdsNulByte(L, nameIndex)) {
    // The C string would end at the NUL and name another file: fail as the system fails such a name.
    lua_pushliteral(L, "cannot open ");
    lua_pushvalue(L, nameIndex);
    lua_pushfstring(L, ": %s", std::strerror(EINVAL));
    lua_concat(L, 3);
    return LUA_ERRFILE;
  }
  if (isPrecompiledFile(path)) {
    lua_pushfstring(L, "cannot load %s: precompiled chunks are not accepted", path);
    return LUA_ERRFILE;
  }
  lua_pushfstring(L, "@%s", path);
  const char* loadName = lua_tostring(L, -1);
  int status = luaL_loadfile(L, path);
  if (status == 0) {
    if (holdsNegativeZeroConstant(L)) keepZerosApart(L, compiledTextOfFile(path), loadName);
  } else {
    pushMessageWithWholeName(L, loadName);
  }
  lua_remove(L, -2);
  return status;
}

// package.loaders[2]: finds a module along package.path and loads it as source text.
int loadModuleFromPath(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  if (holdsNulByte(L, 1)) {
    lua_pushliteral(L, "\n\tno file for a name holding a NUL byte");
    return 1;
  }
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "path");
  const char* templates = lua_tostring(L, -1);
  if (templates == nullptr) luaL_error(L, LUA_QL("package.path") " must be a string");
  const char* fileName = luaL_gsub(L, name, ".", "/");
  luaL_Buffer notFound;
  luaL_buffinit(L, &notFound);
  const char* cursor = templates;
  while (*cursor != '\0') {
    if (*cursor == ';') {
      ++cursor;
      continue;
    }
    const char* end = std::strchr(cursor, ';');
    if (end == nullptr) end = cursor + std::strlen(cursor);
    lua_pushlstring(L, cursor, static_cast<size_t>(end - cursor));
    cursor = end;
    const char* candidate = luaL_gsub(L, lua_tostring(L, -1), "?", fileName);
    lua_remove(L, -2);
    FILE* file = std::fopen(candidate, "r");
    if (file != nullptr) {
      std::fclose(file);
      if (loadFileOnStack(L, lua_gettop(L), candidate) != 0) {
        luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s", lua_tostring(L, 1),
                   candidate, lua_tostring(L, -1));
      }
      return 1;
    }
    lua_pushfstring(L, "\n\tno file " LUA_QS, candidate);
    lua_remove(L, -2);
    luaL_addvalue(&notFound);
  }
  luaL_pushresult(&notFound);
  return 1;
}

int luaLoadFile(lua_State* L) {
  const char* path = luaL_optstring(L, 1, nullptr);
  if (path == nullptr) return luaL_error(L, "loadfile from standard input is not available");
  if (loadFileOnStack(L, 1, path) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int luaDoFile(lua_State* L) {
  const char* path = luaL_optstring(L, 1, nullptr);
  if (path == nullptr) return luaL_error(L, "dofile from standard input is not available");
  int top = lua_gettop(L);
  if (loadFileOnStack(L, 1, path) != 0) return lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - top;
}

void openLibrary(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

void setGlobalFunction(lua_State* L, const char* name, lua_CFunction function) {
  lua_pushcfunction(L, function);
  lua_setglobal(L, name);
}

int openState(lua_State* L) {
  // The base library also opens the coroutine library.
  openLibrary(L, luaopen_package, LUA_LOADLIBNAME);
  openLibrary(L, luaopen_base, "");
  openLibrary(L, luaopen_table, LUA_TABLIBNAME);
  openLibrary(L, luaopen_io, LUA_IOLIBNAME);
  openLibrary(L, luaopen_os, LUA_OSLIBNAME);
  openLibrary(L, luaopen_string, LUA_STRLIBNAME);
  openLibrary(L, luaopen_math, LUA_MATHLIBNAME);
  openLibrary(L, luaopen_debug, LUA_DBLIBNAME);
  openLibrary(L, openChannelLibrary, "channel");
  wrapProgramStarters(L);
  guardFileNameFunctions(L);

  setGlobalFunction(L, "tostring", luaToString);
  setGlobalFunction(L, "type", luaType);
  setGlobalFunction(L, "error", luaErrorFunction);
  setGlobalFunction(L, "pcall", luaPcall);
  setGlobalFunction(L, "xpcall", luaXpcall);
  setGlobalFunction(L, "loadstring", luaLoadString);
  setGlobalFunction(L, "load", luaLoad);
  setGlobalFunction(L, "loadfile", luaLoadFile);
  setGlobalFunction(L, "dofile", luaDoFile);
  installCoroutineCalls(L);
  installInterpreterTraceback(L);

  lua_pushcfunction(L, tracebackHandler);
  contextOf(L).tracebackHandlerRef = luaL_ref(L, LUA_REGISTRYINDEX);

  registerWebFunctions(L);
  // The SQLite functions depend on nothing of the request: every state has them from the start.
  registerSqliteFunctions(L);
  learnPromptFunctions(L);
  learnFinalizerMakers(L);

  lua_getglobal(L, "os");
  lua_pushcfunction(L, luaOsExit);
  lua_setfield(L, -2, "exit");
  lua_pop(L, 1);

  lua_getglobal(L, "package");
  const std::string& path = modulePath();
  lua_pushlstring(L, path.data(), path.size());
  lua_setfield(L, -2, "path");
  lua_getfield(L, -1, "loaders");
  lua_pushcfunction(L, loadModuleFromPath);
  lua_rawseti(L, -2, 2);
  lua_pop(L, 2);
  return 0;
}

struct InstallCall {
  void (*install)(lua_State*, void*);
  void* data;
};

int runInstall(lua_State* L) {
  auto* call = static_cast<InstallCall*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  call->install(L, call->data);
  return 0;
}

std::string popErrorText(lua_State* L) {
  // Only a text is read: converting a number would allocate outside protected mode.
  std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "unknown error";
  lua_pop(L, 1);
  return message;
}

}  // namespace

const std::string& modulePath() {
  static const std::string path = buildModulePath();
  return path;
}

namespace {

// Everything every state holds before a handler adds its own functions.
std::string buildState(lua_State* L) {
  lua_atpanic(L, panic);
  if (lua_cpcall(L, openState, nullptr) != 0) return popErrorText(L);
  // Installed last: opening the libraries does not count against the scripts' limits.
  installCallLimits(L);
  return "";
}

}  // namespace

ScriptState::ScriptState(ScriptContext& context) {
  if (ScriptArena* arena = ScriptArena::acquire()) {
    L_ = arena->freshState(context, buildState, failure_);
    if (L_ != nullptr) {
      arena_ = arena;
      return;
    }
    failure_.clear();
  }
  L_ = lua_newstate(allocate, &context);
  if (L_ == nullptr) {
    failure_ = "not enough memory";
    return;
  }
  context.mainThread = L_;
  failure_ = buildState(L_);
}

ScriptState::~ScriptState() {
  if (arena_ != nullptr) {
    arena_->closeState(L_, contextOf(L_).finalizers);
  } else if (L_ != nullptr) {
    lua_close(L_);
  }
}

std::string ScriptState::installProtected(void (*install)(lua_State*, void*), void* data) {
  InstallCall call{install, data};
  // Hooks would count the install call; they are off while functions are installed.
  lua_Hook hook = lua_gethook(L_);
  int mask = lua_gethookmask(L_);
  int count = lua_gethookcount(L_);
  lua_sethook(L_, nullptr, 0, 0);
  int status = lua_cpcall(L_, runInstall, &call);
  lua_sethook(L_, hook, mask, count);
  if (status != 0) return popErrorText(L_);
  return "";
}

}  // namespace brevant::scripting
