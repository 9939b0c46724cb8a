// print, io.write, set_header, set_status and the page print.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "scripting/host_function.h"
#include "scripting/script_context.h"
#include "scripting/value_text.h"
#include "scripting/web_function_list.h"

namespace brevant::scripting {
namespace {

void writeToResponse(http::ResponseWriter& writer, const char* data, size_t length) {
  try {
    // What a failed write means (the client went away) is not the script's concern.
    writer.write(std::string_view(data, length));
  } catch (...) {
  }
}

}  // namespace

int webPrint(lua_State* L) {
  http::ResponseWriter& writer = *contextOf(L).writer;
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    pushValueText(L, i);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    writeToResponse(writer, text, length);
    lua_pop(L, 1);
  }
  return 0;
}

int pagePrint(lua_State* L) {
  ScriptContext& ctx = contextOf(L);
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    pushValueText(L, i);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (ctx.blockBuffer != nullptr) ctx.blockBuffer->append(text, length);
    lua_pop(L, 1);
  }
  if (ctx.blockBuffer != nullptr) ctx.blockBuffer->push_back('\n');
  return 0;
}

int webSetHeader(lua_State* L) {
  size_t nameLength = 0;
  size_t valueLength = 0;
  const char* name = checkText(L, 1, &nameLength);
  const char* value = checkText(L, 2, &valueLength);
  http::ResponseWriter& writer = *contextOf(L).writer;
  try {
    writer.header().set(http::canonicalHeaderKey(std::string_view(name, nameLength)),
                        std::string(value, valueLength));
  } catch (...) {
  }
  return 0;
}

namespace {

// Hands the code to the writer; returns true when it was refused, with the refusal in ctx.scratch.
bool commitStatus(ScriptContext& ctx, int64_t code) {
  http::ResponseWriter& writer = *ctx.writer;
  const bool inRange = code >= 100 && code <= 999;
  if (writer.headerWritten()) {
    // The status stands whatever the code; the writer logs the superfluous call. A code it would
    // refuse could not change anything now either, so an acceptable one reports the call.
    writer.writeHeader(inRange ? static_cast<int>(code) : 200);
    return false;
  }
  std::optional<std::string> refusal;
  if (code >= INT32_MIN && code <= INT32_MAX) {
    refusal = writer.writeHeader(static_cast<int>(code));
  } else {
    refusal = fmt::format("invalid WriteHeader code {}", code);
  }
  if (!refusal) return false;
  ctx.scratch = std::move(*refusal);
  return true;
}

}  // namespace

int webSetStatus(lua_State* L) {
  int64_t code = truncateToInt64(checkNumber(L, 1));
  ScriptContext& ctx = contextOf(L);
  bool refused = false;
  try {
    refused = commitStatus(ctx, code);
  } catch (const std::exception& e) {
    ctx.scratch = e.what();
    refused = true;
  }
  if (refused) {
    // The writer's refusal is not an interpreter error: its text goes out as it is.
    pushScratch(L, ctx);
    return lua_error(L);
  }
  return 0;
}

}  // namespace brevant::scripting
