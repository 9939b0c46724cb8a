// Decoding of the request-target: the split into path and raw query, and percent escapes in paths,
// queries and form bodies. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

enum class EscapeMode {
  path,            // "+" stays "+"
  queryComponent,  // "+" is a space
};

// Decodes percent escapes. std::nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> unescape(std::string_view text, EscapeMode mode);

struct RequestTarget {
  std::string path;      // decoded
  std::string rawQuery;  // everything after the first "?", undecoded
  std::string host;      // the authority of an absolute target ("http://host/..."), else ""
};

// Splits and decodes a request-target as a request line carries it: "*", an absolute path
// ("/a/b?x=1") or an absolute URI ("http://host/a?x=1"). std::nullopt for anything else, for a
// control byte, or for a bad escape in the path; the server answers those with 400.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

}  // namespace http
