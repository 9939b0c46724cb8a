#include "scripting/file_name_guards.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace brevant::scripting {
namespace {

// How the guarded function tells that a name could not be used.
enum class Failure {
  Result,         // returns nil, "<name>: <reason>", errno (io.open, os.remove, os.rename)
  ArgumentError,  // raises "bad argument #1 to '<function>' (<name>: <reason>)" (io.lines, io.input, io.output)
  LoadlibResult,  // returns nil, "<name>: <reason>", "open" (package.loadlib)
  ModuleError,    // raises "module '<name>' not found: ..." (require)
};

struct Guarded {
  const char* table;  // "io" (the io library, not the global io), "os", "package", or nullptr for a global
  const char* name;
  int firstName;  // the arguments that are names
  int lastName;
  Failure failure;
};

constexpr Guarded kGuarded[] = {
    {"io", "open", 1, 1, Failure::Result},
    {"io", "lines", 1, 1, Failure::ArgumentError},
    {"io", "input", 1, 1, Failure::ArgumentError},
    {"io", "output", 1, 1, Failure::ArgumentError},
    {"os", "remove", 1, 1, Failure::Result},
    {"os", "rename", 1, 2, Failure::Result},
    {"package", "loadlib", 1, 1, Failure::LoadlibResult},
    {nullptr, "require", 1, 1, Failure::ModuleError},
};
constexpr int kGuardCount = static_cast<int>(std::size(kGuarded));

// The library's functions are the same in every state; each guard finds its own here.
std::atomic<lua_CFunction> originals[kGuardCount];

// "<name>: <reason for EINVAL>" on the stack, with the whole name.
void pushRefusal(lua_State* L, int nameArgument) {
  size_t length = 0;
  const char* name = lua_tolstring(L, nameArgument, &length);
  lua_pushlstring(L, name, length);
  lua_pushfstring(L, ": %s", std::strerror(EINVAL));
  lua_concat(L, 2);
}

// luaL_argerror's message, built here because its formatting would end the name at the NUL.
int raiseArgumentError(lua_State* L, int nameArgument) {
  lua_Debug call;
  const char* function = "?";
  if (lua_getstack(L, 0, &call) && lua_getinfo(L, "n", &call) && call.name != nullptr) function = call.name;
  luaL_where(L, 1);
  lua_pushfstring(L, "bad argument #%d to '%s' (", nameArgument, function);
  pushRefusal(L, nameArgument);
  lua_pushliteral(L, ")");
  lua_concat(L, 4);
  return lua_error(L);
}

int refuse(lua_State* L, const Guarded& guarded, int nameArgument) {
  switch (guarded.failure) {
    case Failure::Result:
      lua_pushnil(L);
      // The library names the first name in its message, whichever was refused.
      pushRefusal(L, guarded.firstName);
      lua_pushinteger(L, EINVAL);
      return 3;
    case Failure::ArgumentError:
      return raiseArgumentError(L, nameArgument);
    case Failure::LoadlibResult:
      lua_pushnil(L);
      pushRefusal(L, nameArgument);
      lua_pushliteral(L, "open");
      return 3;
    case Failure::ModuleError:
      lua_pushliteral(L, "module '");
      lua_pushvalue(L, nameArgument);
      lua_pushliteral(L, "' not found:\n\tno file for a name holding a NUL byte");
      lua_concat(L, 3);
      return lua_error(L);
  }
  return 0;
}

// Runs in the guarded function's place, in the same call: argument errors and positions read as the
// library's own, and its environment (copied onto the guard) is the one it expects.
template <int I>
int guard(lua_State* L) {
  const Guarded& guarded = kGuarded[I];
  for (int argument = guarded.firstName; argument <= guarded.lastName; ++argument) {
    if (holdsNulByte(L, argument)) return refuse(L, guarded, argument);
  }
  return originals[I].load(std::memory_order_relaxed)(L);
}

template <int... I>
constexpr lua_CFunction guardAt(int index, std::integer_sequence<int, I...>) {
  constexpr lua_CFunction guards[] = {guard<I>...};
  return guards[index];
}

// Pushes the table that holds the guarded function, or nothing (false) when it is missing.
bool pushHolder(lua_State* L, const char* table) {
  if (table == nullptr) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
  } else {
    // The libraries as opened: the global io holds the web functions instead of the io library.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, table);
    lua_remove(L, -2);
  }
  if (lua_istable(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

void install(lua_State* L, int index) {
  const Guarded& guarded = kGuarded[index];
  if (!pushHolder(L, guarded.table)) return;
  lua_getfield(L, -1, guarded.name);
  lua_CFunction original = lua_tocfunction(L, -1);
  if (original == nullptr) {
    lua_pop(L, 2);
    return;
  }
  originals[index].store(original, std::memory_order_relaxed);
  lua_pushcfunction(L, guardAt(index, std::make_integer_sequence<int, kGuardCount>()));
  lua_getfenv(L, -2);
  lua_setfenv(L, -2);
  lua_setfield(L, -3, guarded.name);
  lua_pop(L, 2);
}

}  // namespace

bool holdsNulByte(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return false;
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return std::memchr(text, '\0', length) != nullptr;
}

void guardFileNameFunctions(lua_State* L) {
  for (int index = 0; index < kGuardCount; ++index) install(L, index);
}

}  // namespace brevant::scripting
