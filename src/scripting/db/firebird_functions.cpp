#include "scripting/db/firebird_functions.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/firebird/connection_settings.h"
#include "db/firebird/firebird_handle.h"
#include "scripting/db/result_table_lua.h"
#include "scripting/host_function.h"
#include "scripting/script_context.h"
#include "scripting/value_text.h"

namespace brevant {

namespace {

constexpr const char* kOpenFailedText = "connessione Firebird fallita";

// Every handle a script state opened. Owned by a userdata kept in the state's registry, whose __gc
// (run at the latest when the state closes) closes them, so no connection outlives its request.
struct ScriptHandles {
  std::string user;
  std::string password;
  std::string host;
  std::vector<std::unique_ptr<FirebirdHandle>> handles;
};

// The registry's userdata. `handles` becomes nullptr once the state is closing; calls made by other
// finalizers after that see closed handles.
struct ScriptHandlesBox {
  ScriptHandles* handles;
};

// The key under which the registry keeps the box alive.
char registryKey;

ScriptHandles* scriptHandles(lua_State* L) {
  auto* box = static_cast<ScriptHandlesBox*>(lua_touserdata(L, lua_upvalueindex(1)));
  return box != nullptr ? box->handles : nullptr;
}

int collectScriptHandles(lua_State* L) {
  auto* box = static_cast<ScriptHandlesBox*>(lua_touserdata(L, 1));
  if (box != nullptr && box->handles != nullptr) {
    ScriptHandles* handles = box->handles;
    box->handles = nullptr;
    for (auto& handle : handles->handles) handle->close();
    delete handles;
  }
  return 0;
}

// ---- Arguments

// The text argument at `position` (a string, or a number turned into its text); raises the argument
// error otherwise. The text stays on the stack in the argument's place.
std::string_view textArgument(lua_State* L, int position) {
  size_t length = 0;
  const char* text = scripting::checkText(L, position, &length);
  return std::string_view(text, length);
}

// The handle behind the userdata at index 1, or nullptr when it is no Firebird handle. `known` tells
// the two apart from a handle whose state is already closing.
FirebirdHandle* handleArgument(lua_State* L, bool& known) {
  // Channels are userdata underneath but a type of their own for scripts.
  if (std::strcmp(scripting::typeName(L, 1), "userdata") != 0) scripting::raiseArgTypeError(L, 1, "userdata");
  lua_pushvalue(L, 1);
  lua_rawget(L, lua_upvalueindex(2));
  known = lua_isnumber(L, -1);
  size_t index = known ? static_cast<size_t>(lua_tonumber(L, -1)) : 0;
  lua_pop(L, 1);
  ScriptHandles* handles = scriptHandles(L);
  if (!known || handles == nullptr || index >= handles->handles.size()) return nullptr;
  return handles->handles[index].get();
}

int notAHandleError(lua_State* L) {
  // A failure of the host function, not an argument error: no position prefix.
  lua_pushfstring(L, "%s: il valore non è un handle Firebird", scripting::calledName(L).c_str());
  return lua_error(L);
}

// ---- The script functions

// The work of firebird_open, apart from the Lua stack: the new handle's index, or -1.
long openHandle(ScriptHandles& handles, std::string_view path) {
  std::string error;
  auto settings = parseFirebirdSettings(handles.user, handles.password, handles.host, path, error);
  if (!settings) return -1;
  std::unique_ptr<FirebirdHandle> handle = FirebirdHandle::open(*settings, error);
  if (!handle) return -1;
  handles.handles.push_back(std::move(handle));
  return static_cast<long>(handles.handles.size() - 1);
}

int firebirdOpen(lua_State* L) {
  std::string_view path = textArgument(L, 1);
  ScriptHandles* handles = scriptHandles(L);
  long index = handles != nullptr ? openHandle(*handles, path) : -1;
  if (index < 0) {
    lua_pushnil(L);
    lua_pushstring(L, kOpenFailedText);
    return 2;
  }
  // A bare userdata: no metatable, so the script can do nothing with it but pass it back.
  lua_newuserdata(L, 1);
  lua_pushvalue(L, -1);
  lua_pushnumber(L, static_cast<lua_Number>(index));
  lua_rawset(L, lua_upvalueindex(2));
  lua_pushnil(L);
  return 2;
}

struct CallResult {
  bool ok = false;
  int64_t affected = 0;
  std::string error;
};

CallResult runExec(FirebirdHandle* handle, std::string_view sql) {
  CallResult result;
  if (handle == nullptr) {
    result.error = kFirebirdClosedText;
    return result;
  }
  result.ok = handle->exec(sql, result.affected, result.error);
  return result;
}

int firebirdExec(lua_State* L) {
  bool known = false;
  FirebirdHandle* handle = handleArgument(L, known);
  if (!known) return notAHandleError(L);
  std::string_view sql = textArgument(L, 2);
  CallResult result = runExec(handle, sql);
  lua_pushboolean(L, result.ok);
  if (result.ok) lua_pushnumber(L, static_cast<lua_Number>(result.affected));
  else lua_pushlstring(L, result.error.data(), result.error.size());
  return 2;
}

int buildResultTable(lua_State* L) {
  auto* cursor = static_cast<FirebirdCursor*>(lua_touserdata(L, 1));
  lTableFromRows(L, *cursor, ResultValues::Native);
  return 1;
}

// Runs the query and leaves on the stack either the result table and nil, or nil and the message, or
// (when building the table raised a script error, such as running out of memory) the error value;
// returns false in that last case, after every C++ object is gone.
bool runQuery(lua_State* L, FirebirdHandle* handle, std::string_view sql) {
  std::string error;
  std::unique_ptr<FirebirdCursor> cursor = handle != nullptr ? handle->query(sql, error) : nullptr;
  if (handle == nullptr) error = kFirebirdClosedText;
  if (!cursor) {
    lua_pushnil(L);
    lua_pushlstring(L, error.data(), error.size());
    return true;
  }
  lua_pushcfunction(L, buildResultTable);
  lua_pushlightuserdata(L, cursor.get());
  if (lua_pcall(L, 1, 1, 0) != 0) {
    cursor->finish(error);
    return false;
  }
  if (!cursor->finish(error)) {
    // A failure while the rows came in: the rows read so far are no answer.
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_pushlstring(L, error.data(), error.size());
    return true;
  }
  lua_pushnil(L);
  return true;
}

int firebirdQuery(lua_State* L) {
  bool known = false;
  FirebirdHandle* handle = handleArgument(L, known);
  if (!known) return notAHandleError(L);
  std::string_view sql = textArgument(L, 2);
  if (!runQuery(L, handle, sql)) return lua_error(L);
  return 2;
}

int firebirdClose(lua_State* L) {
  bool known = false;
  FirebirdHandle* handle = handleArgument(L, known);
  if (handle != nullptr) handle->close();
  return 0;
}

}  // namespace

void registerFirebirdFunctions(lua_State* L, const Config& config) {
  // Upvalue 1: the box owning the state's handles; upvalue 2: userdata -> handle index, weak keys.
  auto* box = static_cast<ScriptHandlesBox*>(lua_newuserdata(L, sizeof(ScriptHandlesBox)));
  box->handles = nullptr;
  lua_newtable(L);
  lua_pushcfunction(L, collectScriptHandles);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  box->handles = new ScriptHandles{config.FbUser, config.FbPass, config.FbHost, {}};
  // The box's finalizer closes the connections, so the state must be closed properly.
  brevant::scripting::contextOf(L).finalizers = true;
  lua_pushlightuserdata(L, &registryKey);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);

  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);

  struct Entry {
    const char* name;
    const char* alias;
    lua_CFunction function;
  };
  for (const Entry& e : {Entry{"firebird_open", "fb_open", firebirdOpen},
                         Entry{"firebird_exec", "fb_exec", firebirdExec},
                         Entry{"firebird_query", "fb_query", firebirdQuery},
                         Entry{"firebird_close", "fb_close", firebirdClose}}) {
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, e.function, 2);
    lua_pushvalue(L, -1);
    lua_setglobal(L, e.name);
    lua_setglobal(L, e.alias);
  }
  lua_pop(L, 2);
}

}  // namespace brevant
