// Lexical paths: cleaning request paths and file paths, and mapping them below the base folder, without
// asking the file system. The one home of these rules: the router, every handler, the script functions
// and the database start-up use them. Only "/" separates. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace brevant {

// The shortest path text naming the same entry by lexical rules alone: runs of "/" collapse to one, "."
// elements go, ".." removes the element before it (never climbing above the root of a rooted path, and
// kept at the front of a relative one), no trailing "/". An empty result becomes ".".
std::string cleanPath(std::string_view path);

// A request path made canonical: rooted, runs of slashes collapsed, "." and ".." resolved lexically
// without ever climbing above "/", and a trailing slash kept when the path had one.
std::string cleanRequestPath(std::string_view path);

// `base` and `name` joined with "/" and cleaned. An empty part is left out; both empty give "".
std::string joinPath(std::string_view base, std::string_view name);

// `requestPath` mapped below `base`: one leading "/" removed, then joined and cleaned.
// joinUnderBase("site", "/docs/") is "site/docs"; joinUnderBase("site", "/") is "site".
std::string joinUnderBase(std::string_view base, std::string_view requestPath);

// Everything before the last "/", cleaned ("." when there is no "/", "/" for a path in the root).
std::string parentDir(std::string_view path);

// The text after the last "/" ("" for a path ending in "/").
std::string_view baseName(std::string_view path);

// True when `path` is rooted (begins with "/").
bool isAbsolutePath(std::string_view path);

}  // namespace brevant
