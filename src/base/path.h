// Lexical path handling with this platform's separator: cleaning and joining path texts without asking
// the file system. Handlers use it to map request paths below the base folder. Pure functions, safe
// from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// The shortest path text naming the same entry by lexical rules alone: runs of separators collapse to
// one, "." elements go, ".." removes the element before it (and never climbs above the root of a rooted
// path), no trailing separator. An empty result becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty `parts` with the separator and cleans the result. All parts empty give "".
std::string joinPath(std::initializer_list<std::string_view> parts);

// True when `path` is rooted (begins with the separator).
bool isAbsolutePath(std::string_view path);

}  // namespace platform
