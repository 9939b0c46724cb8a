#include "script_fixture.h"

#include "core/config.h"
#include "scripting/lua_page.h"
#include "scripting/server_page.h"

namespace scripting_tests {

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
