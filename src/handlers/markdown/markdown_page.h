// Markdown documents (.md) converted to HTML and placed into the fixed page template.
#pragma once

#include <string>

#include "core/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

void serveMarkdown(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config);

}  // namespace brevant
