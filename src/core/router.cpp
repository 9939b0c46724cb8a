#include "core/router.h"

#include "core/log.h"
#include "handlers/cgi/cgi_handler.h"
#include "handlers/files/file_server.h"
#include "handlers/markdown/markdown_page.h"
#include "http/blocking.h"
#include "scripting/lua_page.h"
#include "scripting/server_page.h"

namespace brevant {

Route chooseRoute(std::string_view path) {
  bool inCgiBin = path.find("/cgi-bin/") != std::string_view::npos;
  if (inCgiBin && path.ends_with(".exe")) return Route::CGI;
  if (path.ends_with(".lsp")) return Route::ServerPage;
  if (path.ends_with(".lua") && !inCgiBin) return Route::LuaScript;
  if (path.ends_with(".md")) return Route::Markdown;
  return Route::File;
}

std::string cleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  // `out` always starts with "/" and never ends with one except as the root; elements are appended
  // one at a time, so ".." only has to drop the last element written.
  std::string out = "/";
  out.reserve(path.size() + 1);
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      size_t lastSlash = out.rfind('/');
      out.resize(lastSlash == 0 ? 1 : lastSlash);
      continue;
    }
    if (out.size() > 1) out.push_back('/');
    out.append(element);
  }
  if (path.back() == '/' && out.size() > 1) out.push_back('/');
  return out;
}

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
