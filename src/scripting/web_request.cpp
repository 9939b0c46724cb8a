// param, get_request, get_folium and make_url: what a script learns about its request.
#include <string>
#include <string_view>

#include "base/folium.h"
#include "base/path.h"
#include "scripting/host_function.h"
#include "scripting/script_context.h"
#include "scripting/web_function_list.h"

namespace brevant::scripting {
namespace {

// Returns a pointer into `values`, so it holds only while that map is left unchanged. An absent
// name and a name with an empty list both give null; a list {"1", "2"} gives "1".
const std::string* firstValue(const http::FormValues& values, std::string_view name) {
  auto found = values.find(name);
  if (found == values.end() || found->second.empty()) return nullptr;
  return &found->second.front();
}

// The parameter's value into ctx.scratch ("" when absent or empty).
void lookUpParameter(ScriptContext& ctx, std::string_view name) {
  // Cleared first, so a lookup that finds nothing leaves "" and not the text of an earlier call.
  ctx.scratch.clear();
  http::Request& request = *ctx.request;
  if (request.method == "POST") {
    // Body values (urlencoded bodies only, within the body limit) come before the query's.
    const std::string* value = firstValue(request.form(), name);
    // An empty body value does not win: the body "a=" with the query "a=1" gives "1".
    if (value != nullptr && !value->empty()) {
      ctx.scratch = *value;
      return;
    }
  }
  // `value` below points into ctx.scratchForm, so the text is copied before that form is parsed
  // into again.
  ctx.scratchForm = http::parseUrlEncoded(request.rawQuery);
  const std::string* value = firstValue(ctx.scratchForm, name);
  if (value != nullptr) ctx.scratch = *value;
}

// Expects the table on top of the stack. The push moves it to -2, and lua_setfield pops the value,
// so the table is on top again for the next field.
void setField(lua_State* L, const char* key, std::string_view value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setfield(L, -2, key);
}

// Turns an exception into a false result with its message in ctx.scratch. The C++ frames are then
// unwound before webParam raises the Lua error.
bool lookUpSafely(ScriptContext& ctx, std::string_view name) {
  try {
    lookUpParameter(ctx, name);
    return true;
  } catch (const std::exception& e) {
    ctx.scratch = e.what();
    return false;
  }
}

}  // namespace

int webParam(lua_State* L) {
  size_t length = 0;
  const char* name = checkText(L, 1, &length);
  ScriptContext& ctx = contextOf(L);
  // On failure the scratch text is the message, on success the value, so both ways out push it
  // alike.
  if (!lookUpSafely(ctx, std::string_view(name, length))) {
    pushScratch(L, ctx);
    return lua_error(L);
  }
  pushScratch(L, ctx);
  return 1;
}

int webGetRequest(lua_State* L) {
  ScriptContext& ctx = contextOf(L);
  const http::Request& request = *ctx.request;
  // Room for the five text fields and query_params.
  lua_createtable(L, 0, 6);
  setField(L, "method", request.method);
  setField(L, "path", request.path);
  setField(L, "query", request.rawQuery);
  setField(L, "remote_addr", request.remoteAddr);
  setField(L, "host", request.host);
  // The form lives in a context slot because the Lua calls below can raise a memory error, which
  // may leave this function without running destructors.
  size_t slot = setScratchAside(ctx);
  http::FormValues& form = ctx.scratchSlots[slot].form;
  try {
    // A query that cannot be parsed gives an empty query_params table here, while webParam raises
    // an error for it.
    form = http::parseUrlEncoded(request.rawQuery);
  } catch (...) {
    form.clear();
  }
  lua_createtable(L, 0, static_cast<int>(form.size()));
  for (auto it = form.begin(); it != form.end(); ++it) {
    if (it->second.empty()) continue;
    lua_pushlstring(L, it->first.data(), it->first.size());
    lua_pushlstring(L, it->second.front().data(), it->second.front().size());
    // Pops the key and the value, leaving the inner table on top for the next pair.
    lua_rawset(L, -3);
  }
  // Lua has its own copies of the strings by now, so the form is no longer needed.
  giveScratchBack(ctx, slot);
  lua_setfield(L, -2, "query_params");
  return 1;
}

int webGetFolium(lua_State* L) {
  ScriptContext& ctx = contextOf(L);
  std::string_view id = foliumAnywhere(ctx.requestPath);
  // Both folders go into one scratch text, split by their lengths, so nothing owning stays in this frame.
  size_t scriptDirLength = 0;
  try {
    std::string scriptDir = parentDir(ctx.requestPath);
    std::string rootDir = id.empty() ? ctx.config.BaseDir : joinPath(ctx.config.BaseDir, id);
    scriptDirLength = scriptDir.size();
    // With "/a/b" and "/a" the text is "/a/b/a" and the length 4, which splits it back into the
    // two folders.
    ctx.scratch = scriptDir + rootDir;
  } catch (...) {
    ctx.scratch.clear();
  }
  size_t slot = setScratchAside(ctx);
  std::string_view both = ctx.scratchSlots[slot].text;
  lua_createtable(L, 0, 4);
  setField(L, "id", id);
  setField(L, "script_path", ctx.requestPath);
  setField(L, "script_dir", both.substr(0, scriptDirLength));
  setField(L, "root_dir", both.substr(scriptDirLength));
  giveScratchBack(ctx, slot);
  return 1;
}

int webMakeUrl(lua_State* L) {
  if (lua_gettop(L) == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  size_t length = 0;
  const char* path = checkText(L, 1, &length);
  std::string_view rest(path, length);
  // One leading slash is dropped because one is added below: "a" and "/a" both end in "host/a",
  // while "//a" ends in "host//a".
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const http::Request& request = *contextOf(L).request;
  luaL_Buffer url;
  // Until luaL_pushresult the buffer may keep values of its own on the stack, so the context is
  // fetched before this and nothing else is pushed in between.
  luaL_buffinit(L, &url);
  luaL_addstring(&url, request.tls ? "https://" : "http://");
  luaL_addlstring(&url, request.host.data(), request.host.size());
  luaL_addchar(&url, '/');
  luaL_addlstring(&url, rest.data(), rest.size());
  luaL_pushresult(&url);
  return 1;
}

}  // namespace brevant::scripting
