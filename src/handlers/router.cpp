#include "handlers/router.h"

#include "base/log.h"
#include "handlers/cgi/cgi_handler.h"
#include "handlers/files/file_server.h"
#include "handlers/markdown/markdown_page.h"
#include "http/blocking.h"
#include "handlers/scripts/lua_page.h"
#include "handlers/scripts/server_page.h"

namespace brevant {

void handleRequest(http::ResponseWriter& w, http::Request& r, Config config) {
  logf("[{}] {}", r.method, r.path);
  std::string path = cleanRequestPath(r.path);
  switch (chooseRoute(path)) {
    case Route::CGI: {
      // A program always takes a while: the loop is relieved at once.
      http::BlockingScope blocking;
      serveCGI(w, r, path, std::move(config));
      return;
    }
    case Route::ServerPage: {
      // Most scripts and documents are done in a fraction of a millisecond: they run on the loop's
      // thread, which is relieved only when they wait (the script handlers say so) or run long.
      http::WatchedScope watched;
      serveLSP(w, r, path, std::move(config));
      return;
    }
    case Route::LuaScript: {
      http::WatchedScope watched;
      serveLua(w, r, path, std::move(config));
      return;
    }
    case Route::Markdown: {
      http::WatchedScope watched;
      serveMarkdown(w, r, path, std::move(config));
      return;
    }
    case Route::File:
      // File bodies go out without a thread hand-off; the file handler never blocks on anything
      // but the disk.
      serveFile(w, r, path, std::move(config));
      return;
  }
}

}  // namespace brevant
