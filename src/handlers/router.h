// The router: logs each request, cleans its path once and hands it to exactly one content handler,
// chosen by the cleaned path alone. It never answers a request itself. Runs on the server's request
// threads, many requests at once; it shares nothing but the logger.
#pragma once

#include <string>
#include <string_view>

#include "base/config.h"
#include "handlers/route.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// Logs "[METHOD] path" with the path as received, then calls the chosen handler with the cleaned
// path and `config`, and returns when the handler has answered.
void handleRequest(http::ResponseWriter& w, http::Request& r, const Config& config);

}  // namespace brevant
