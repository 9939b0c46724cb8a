// Markdown documents (.md) converted to HTML and placed into the fixed page template.
// serveMarkdown runs on the request's thread and shares nothing with other requests: each call reads
// the document anew and converts it with a parser of its own.
#pragma once

#include <string>

#include "base/config.h"
#include "handlers/markdown/page_title.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// Answers a request whose cleaned path ends with ".md": the converted page (status 200, Content-Type
// "text/html; charset=utf-8"), or the not-found answer when the document cannot be read (missing, a
// folder, no access, not a regular file).
void serveMarkdown(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config);

}  // namespace brevant
