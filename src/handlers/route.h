// Which content handler a cleaned request path goes to. A pure function on the path text, safe from any
// thread.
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

}  // namespace brevant
