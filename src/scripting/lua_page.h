// Lua script pages (.lua): the script produces the whole response.
#pragma once

#include <string>

#include "core/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

void serveLua(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config);

}  // namespace brevant
