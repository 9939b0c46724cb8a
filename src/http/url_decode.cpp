/*
 * Splits a request-target into host, path and raw query, and decodes percent escapes in a single
 * pass. The split runs on the undecoded text and only the path is decoded afterwards, so an
 * escaped delimiter is never taken for a real one.
 */
#include "http/url_decode.h"

namespace http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hasControlByte(std::string_view text) {
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, do not turn
  // negative and count as control bytes.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The scheme of an absolute URI ("http" of "http://..."), or "" when `text` does not begin with one.
// `rest` receives what follows the ":".
std::string_view splitScheme(std::string_view text, std::string_view& rest) {
  rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or one of these signs may not start a scheme, only continue it.
      if (i == 0) return {};
      continue;
    }
    if (c == ':' && i > 0) {
      rest = text.substr(i + 1);
      return text.substr(0, i);
    }
    // Any other character ends the search, so in "/a:b" the slash stops it and the later colon is
    // not taken for a scheme's end.
    return {};
  }
  return {};
}

}  // namespace

std::optional<std::string> unescape(std::string_view text, EscapeMode mode) {
  // Most paths hold nothing to decode.
  if (text.find('%') == std::string_view::npos &&
      (mode != EscapeMode::queryComponent || text.find('+') == std::string_view::npos))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2F" the digits 2 and 15 give 2 << 4 | 15 = 47, a "/". The output is not scanned
      // again, so "%2541" becomes "%41" and stays so.
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if (c == '+' && mode == EscapeMode::queryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  // This looks at the raw text only; an escape such as "%00" passes and puts a NUL into the
  // decoded path.
  if (target.empty() || hasControlByte(target)) return std::nullopt;
  RequestTarget result;
  if (target == "*") {
    result.path = "*";
    return result;
  }
  std::string_view rest;
  std::string_view scheme = splitScheme(target, rest);
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    result.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!scheme.empty()) {
    if (rest.substr(0, 2) == "//") {
      std::string_view authority = rest.substr(2);
      size_t slash = authority.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
      authority = authority.substr(0, slash);
      // User information is dropped and a port is kept: "u:p@h:80" becomes "h:80".
      if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
      result.host = std::string(authority);
    } else if (rest.empty() || rest.front() != '/') {
      return result;  // an opaque URI ("http:x"): no path
    }
  } else if (rest.empty() || rest.front() != '/') {
    return std::nullopt;
  }
  std::optional<std::string> path = unescape(rest, EscapeMode::path);
  if (!path) return std::nullopt;
  result.path = std::move(*path);
  return result;
}

}  // namespace http
