// The router: logs each request, cleans its path once and hands it to exactly one content handler,
// chosen by the cleaned path alone. It never answers a request itself. Runs on the server's request
// threads, many requests at once; it shares nothing but the logger.
#pragma once

#include <string>
#include <string_view>

#include "core/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// The content handlers a request can be routed to.
enum class Route { CGI, ServerPage, LuaScript, Markdown, File };

// The handler for a cleaned path, by the first matching rule: "/cgi-bin/" inside and ".exe" at the
// end → CGI; ".lsp" → server page; ".lua" outside "/cgi-bin/" → Lua script; ".md" → Markdown;
// anything else → file. Byte comparisons, case-sensitive.
Route chooseRoute(std::string_view cleanedPath);

// The request path made canonical: rooted, runs of slashes collapsed, "." and ".." resolved lexically
// without ever climbing above "/", and a trailing slash kept when the path had one. Only "/" separates.
std::string cleanRequestPath(std::string_view path);

// Logs "[METHOD] path" with the path as received, then calls the chosen handler with the cleaned
// path and `config`, and returns when the handler has answered.
void handleRequest(http::ResponseWriter& w, http::Request& r, Config config);

}  // namespace brevant
