// Conditional requests for a served file or directory, evaluated in the order of RFC 9110 section 13.2.2
// for a resource that has a modification time and never an entity tag. Called by file serving on the
// request's thread; pure apart from writing the 304/412 answer.
#pragma once

#include <string>

#include "base/http_date.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant::files {

// A file's modification time; `known` is false for a zero or Unix-epoch time, which skips every
// date-based test.
struct ModTime {
  bool known = false;
  int64_t seconds = 0;  // whole seconds (the comparison unit of every test)
};

// What the preconditions decided. When `answered`, the 304 or 412 went out and the request is done;
// otherwise `range` is the Range header still to honour ("" when absent or dropped by If-Range).
struct PreconditionResult {
  bool answered = false;
  std::string range;
};

// True when the request carries a precondition checkPreconditions may answer (If-Match,
// If-Unmodified-Since, If-None-Match or If-Modified-Since with a value).
bool hasPreconditions(const http::Request& r);

// If-Match / If-Unmodified-Since (412), If-None-Match / If-Modified-Since (304, or 412 for a method
// other than GET and HEAD), then If-Range deciding whether Range stays.
PreconditionResult checkPreconditions(http::ResponseWriter& w, const http::Request& r, ModTime mtime);

// True for a GET or HEAD whose If-Modified-Since is a readable date not earlier than `mtime`.
bool notModifiedSince(const http::Request& r, ModTime mtime);

// The 304 answer: Content-Type, Content-Length and Content-Encoding removed, Last-Modified kept, no body.
void writeNotModified(http::ResponseWriter& w);

}  // namespace brevant::files
