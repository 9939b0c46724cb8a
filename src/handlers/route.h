// Which content handler a request path goes to, and the cleaning of that path before the choice. Pure
// functions on path texts, safe from any thread.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace brevant
