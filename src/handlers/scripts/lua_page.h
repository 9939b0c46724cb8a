// Lua script pages (.lua): the script produces the whole response through the web functions. Called
// by the router on the request's thread; answers the request itself and returns.
#pragma once

#include <string>

#include "base/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// Runs the script at `path` (cleaned request path) below config.BaseDir in a fresh script state:
// the not-found page when there is no such entry, a 500 reply with the error text when the run
// fails (or the text appended when output already went out).
void serveLua(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config);

}  // namespace brevant
