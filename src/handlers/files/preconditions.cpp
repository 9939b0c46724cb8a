#include "handlers/files/preconditions.h"

#include <string_view>

#include "http/headers.h"

namespace brevant::files {

namespace {

enum class Condition { None, True, False };

// Length of a well-formed entity tag (W/"..." or "...") at the start of `s`, or 0.
size_t entityTagLength(std::string_view s) {
  size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return 0;
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return 0;
  }
  return 0;
}

// Scans a comma-separated list of entity tags from the start up to its end or the first malformed
// entry, and tells whether a "*" was met on the way. No tag can match: the file has none.
bool listHasWildcard(std::string_view list) {
  while (true) {
    list = http::trimHeaderBlanks(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    size_t n = entityTagLength(list);
    if (n == 0) return false;
    list.remove_prefix(n);
  }
}

bool isGetOrHead(const http::Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// The request headers the tests read, found in one pass over the (canonically named) fields rather than
// one lookup each: this runs for every file served. Empty when absent.
struct ConditionalHeaders {
  std::string_view ifMatch, ifUnmodifiedSince, ifNoneMatch, ifModifiedSince, range, ifRange;

  explicit ConditionalHeaders(const http::Headers& headers) {
    for (const http::Headers::Field& f : headers.fields()) {
      if (f.values.empty() || (f.name[0] != 'I' && f.name[0] != 'R')) continue;
      std::string_view value = f.values.front();
      if (f.name == "If-Match") ifMatch = value;
      else if (f.name == "If-Unmodified-Since") ifUnmodifiedSince = value;
      else if (f.name == "If-None-Match") ifNoneMatch = value;
      else if (f.name == "If-Modified-Since") ifModifiedSince = value;
      else if (f.name == "Range") range = value;
      else if (f.name == "If-Range") ifRange = value;
    }
  }
};

Condition ifMatch(std::string_view value) {
  if (value.empty()) return Condition::None;
  return listHasWildcard(value) ? Condition::True : Condition::False;
}

Condition ifUnmodifiedSince(std::string_view value, ModTime mtime) {
  if (value.empty() || !mtime.known) return Condition::None;
  auto date = parseHttpDate(value);
  if (!date) return Condition::None;
  return mtime.seconds <= date->seconds ? Condition::True : Condition::False;
}

// False means "not modified" (or, for "*", "exists"), as in RFC 9110's wording of the test.
Condition ifNoneMatch(std::string_view value) {
  if (value.empty()) return Condition::None;
  return listHasWildcard(value) ? Condition::False : Condition::True;
}

bool modifiedSinceHolds(const http::Request& r, std::string_view value, ModTime mtime) {
  if (!isGetOrHead(r) || !mtime.known || value.empty()) return false;
  auto date = parseHttpDate(value);
  return date && mtime.seconds <= date->seconds;
}

bool ifRangeHolds(std::string_view value, ModTime mtime) {
  if (entityTagLength(http::trimHeaderBlanks(value)) != 0) return false;  // an entity tag never matches
  if (!mtime.known) return false;
  auto date = parseHttpDate(value);
  return date && date->seconds == mtime.seconds;
}

}  // namespace

bool notModifiedSince(const http::Request& r, ModTime mtime) {
  return modifiedSinceHolds(r, r.headers.get("If-Modified-Since"), mtime);
}

void writeNotModified(http::ResponseWriter& w) {
  http::Headers& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  w.writeHeader(304);
}

bool hasPreconditions(const http::Request& r) {
  const ConditionalHeaders h(r.headers);
  return !h.ifMatch.empty() || !h.ifUnmodifiedSince.empty() || !h.ifNoneMatch.empty() || !h.ifModifiedSince.empty();
}

PreconditionResult checkPreconditions(http::ResponseWriter& w, const http::Request& r, ModTime mtime) {
  const ConditionalHeaders h(r.headers);
  Condition match = ifMatch(h.ifMatch);
  if (match == Condition::None) match = ifUnmodifiedSince(h.ifUnmodifiedSince, mtime);
  if (match == Condition::False) {
    w.writeHeader(412);
    return {true, {}};
  }
  switch (ifNoneMatch(h.ifNoneMatch)) {
    case Condition::False:
      if (isGetOrHead(r)) {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return {true, {}};
    case Condition::None:
      if (modifiedSinceHolds(r, h.ifModifiedSince, mtime)) {
        writeNotModified(w);
        return {true, {}};
      }
      break;
    case Condition::True:
      break;
  }
  PreconditionResult result;
  if (!h.range.empty() && (!isGetOrHead(r) || h.ifRange.empty() || ifRangeHolds(h.ifRange, mtime))) {
    result.range = h.range;
  }
  return result;
}

}  // namespace brevant::files
