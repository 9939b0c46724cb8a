/*
 * Turns a Lua script or page into a result that tests can compare. runInFreshState bypasses the
 * handlers: it prepares a state, runs the source in it and returns the marks left in the context.
 * The ScriptSite methods go through the real handlers: run and page write a file and pass its path
 * to serve, which builds a request, dispatches it and copies the writer's record into a Reply.
 */
#include "script_fixture.h"

#include <gtest/gtest.h>

#include "base/config.h"
#include "handlers/scripts/lua_page.h"
#include "handlers/scripts/server_page.h"
#include "scripting/chunk_runner.h"
#include "scripting/prepared_state.h"

namespace scripting_tests {

StateMarks runInFreshState(const std::string& script) {
  testing_support::FakeResponseWriter writer;
  http::Request request = testing_support::makeRequest("GET", "/t.lua");
  brevant::Config config;
  config.BaseDir = "/nonexistent";
  brevant::scripting::ScriptContext context(writer, request, "/t.lua", config);
  {
    // The inner scope closes the state first, so marks set while it closes are already in the
    // context when it is read below.
    brevant::scripting::PreparedState state(context);
    if (!state.prepare(/*pagePrint=*/true).empty()) ADD_FAILURE() << "state not prepared";
    brevant::scripting::runSource(state.L(), script, "/nonexistent/t.lua");
  }
  return {context.blocking.has_value(), context.finalizers};
}

Reply ScriptSite::serve(const std::string& target, const std::string& method, const std::string& body,
                        const std::string& contentType) const {
  http::Request request = testing_support::makeRequest(method, target, body);
  if (!contentType.empty()) request.headers.set("Content-Type", contentType);
  return serve(request);
}

Reply ScriptSite::serve(http::Request& request) const {
  testing_support::FakeResponseWriter writer;
  brevant::Config config;
  config.BaseDir = dir_.path();
  const std::string& path = request.path;
  // The size check comes first because the subtraction would wrap around on a path shorter than
  // four characters.
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".lsp") == 0) {
    brevant::serveLSP(writer, request, path, config);
  } else {
    brevant::serveLua(writer, request, path, config);
  }
  Reply reply;
  reply.status = writer.code();
  reply.body = writer.body();
  reply.headers = writer.sentHeaders();
  reply.contentType = writer.sentHeaders().get("Content-Type");
  reply.superfluousStatusCalls = writer.superfluousCalls();
  reply.informational = writer.informational();
  return reply;
}

Reply ScriptSite::run(const std::string& script) const {
  write("t.lua", script);
  return serve("/t.lua");
}

Reply ScriptSite::page(const std::string& page) const {
  write("t.lsp", page);
  return serve("/t.lsp");
}

}  // namespace scripting_tests
