// CGI programs (.exe below a /cgi-bin/ folder) inside folium folders.
#pragma once

#include <string>

#include "core/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

void serveCGI(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config);

}  // namespace brevant
