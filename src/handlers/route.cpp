/*
 * Picks a handler from the path's suffix and whether it contains /cgi-bin/.
 */
#include "handlers/route.h"

namespace brevant {

Route chooseRoute(std::string_view path) {
  bool inCgiBin = path.find("/cgi-bin/") != std::string_view::npos;
  if (inCgiBin && path.ends_with(".exe")) return Route::CGI;
  if (path.ends_with(".lsp")) return Route::ServerPage;
  // /cgi-bin/a.lua fails this test and ends as File.
  if (path.ends_with(".lua") && !inCgiBin) return Route::LuaScript;
  if (path.ends_with(".md")) return Route::Markdown;
  return Route::File;
}

}  // namespace brevant
