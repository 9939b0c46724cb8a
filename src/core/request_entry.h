// The request entry: the one handler the HTTP server runs for every request. It limits the body of
// POST and PUT requests to MaxUploadSize and passes the request, with its own copy of the process's
// Config, to the router. Called on the server's request threads, many at once.
#pragma once

#include "core/config.h"
#include "http/server.h"

namespace brevant {

// The server handler for `config`, which must outlive the server (it is only read).
http::Handler makeRequestEntry(const Config& config);

// Asks for the connection of `w` to be closed after the current response; when the response head has
// not gone out yet, it also carries "Connection: close".
void closeConnectionAfterResponse(http::ResponseWriter& w, http::Request& r);

}  // namespace brevant
