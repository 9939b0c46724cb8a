// The request entry: the one handler the HTTP server runs for every request. It limits the body of
// POST and PUT requests to MaxUploadSize (and tells the server so, which reads that much ahead) and
// passes the request, with the process's Config, to the router. Called on the
// server's request threads, many at once.
#pragma once

#include <cstdint>
#include <memory>

#include "base/config.h"
#include "http/server.h"

namespace brevant {

// The server handler for `config`, which must outlive the server (it is only read).
http::Handler makeRequestEntry(const Config& config);

// For the methods "POST" and "PUT" exactly, replaces r.body by a reader limited to `limit` bytes
// (negative: 0) whose overflow asks for the connection to be closed after the response. Returns the
// replaced body so the caller can put it back when the handler is done, or null when the method
// keeps its body unlimited.
std::shared_ptr<http::BodyReader> limitRequestBody(http::ResponseWriter& w, http::Request& r, int64_t limit);

// The most body bytes a handler may read of `r` under `limit`: for "POST" and "PUT" the limit (negative:
// 0) and the one byte past it that shows the overflow; 0 for other methods, whose bodies no handler
// reads. The server reads that much of a body before the handler runs (see http::Handler).
int64_t requestBodyBudget(const http::Request& r, int64_t limit);

// Asks for the connection of `w` to be closed after the current response; when the response head has
// not gone out yet, it also carries "Connection: close".
void closeConnectionAfterResponse(http::ResponseWriter& w, http::Request& r);

}  // namespace brevant
