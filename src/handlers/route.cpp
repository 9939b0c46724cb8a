#include "handlers/route.h"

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

}  // namespace brevant
