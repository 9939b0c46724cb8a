// Lua server pages (.lsp): page text with <?lua ... ?> blocks whose printed output takes their place.
// Called by the router on the request's thread; answers the request itself and returns.
#pragma once

#include <string>

#include "base/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// Serves the page at `path` (cleaned request path) below config.BaseDir: blocks run in page order in
// one script state; a failed block becomes an "<!-- LSP error: ... -->" comment; the assembled page
// goes out in one write as text/html.
void serveLSP(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config);

}  // namespace brevant
