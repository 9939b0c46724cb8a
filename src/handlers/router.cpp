/*
 * Logs, cleans and dispatches a request in one pass, leaving the answer to the handler it calls.
 */
#include "handlers/router.h"

#include "base/log.h"
#include "base/path.h"
#include "handlers/cgi/cgi_handler.h"
#include "handlers/files/file_server.h"
#include "handlers/markdown/markdown_page.h"
#include "handlers/scripts/lua_page.h"
#include "handlers/scripts/server_page.h"

namespace brevant {

void handleRequest(http::ResponseWriter& w, http::Request& r, const Config& config) {
  logf("[{}] {}", r.method, r.path);
  // Routing and the handler share this one cleaned path, so both judge the same text.
  std::string path = cleanRequestPath(r.path);
  // There is no default: a Route value without a case would return unanswered.
  switch (chooseRoute(path)) {
    case Route::CGI:
      return serveCGI(w, r, path, config);
    case Route::ServerPage:
      return serveLSP(w, r, path, config);
    case Route::LuaScript:
      return serveLua(w, r, path, config);
    case Route::Markdown:
      return serveMarkdown(w, r, path, config);
    case Route::File:
      return serveFile(w, r, path, config);
  }
}

}  // namespace brevant
