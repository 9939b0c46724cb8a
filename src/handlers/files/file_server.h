// Static files: answers a request with one file or directory below BaseDir (content type,
// Last-Modified, conditional requests, byte ranges, index page, directory listing, redirects).
// Called by the router on the request's thread for every path no other handler takes; a missing entry
// (or one of the server's own secrets) gets the not-found page. Nothing is cached between requests.
#pragma once

#include <string>

#include "base/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// The content handler for every path that no other handler takes. `path` is the cleaned request path;
// "/" serves BaseDir/index.html. Logs "[FILE] <path>".
void serveFile(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config);

}  // namespace brevant
