// Lua server pages (.lsp): HTML with <?lua ... ?> blocks.
#pragma once

#include <string>

#include "core/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

void serveLSP(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config);

}  // namespace brevant
