// Lexical path helpers that map a cleaned request path onto the disk below BaseDir. Pure functions,
// safe from any thread; used by the static-file and not-found handlers (and free for other handlers).
#pragma once

#include <string>
#include <string_view>

namespace brevant::files {

// Cleans a slash-separated path lexically: repeated slashes collapsed, "." elements dropped, ".."
// elements remove the element before them (never climbing above a leading "/"; kept at the front of a
// relative path), no trailing slash. An empty result is ".".
std::string cleanPath(std::string_view path);

// `base` joined with `requestPath` less one leading "/", then cleaned; an empty element is skipped.
// joinUnderBase("site", "/docs/") is "site/docs"; joinUnderBase("site", "/") is "site".
std::string joinUnderBase(std::string_view base, std::string_view requestPath);

// The text after the last "/" ("" for a path ending in "/").
std::string_view baseName(std::string_view path);

}  // namespace brevant::files
