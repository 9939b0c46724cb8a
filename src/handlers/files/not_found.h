// The not-found answer shared by the content handlers: the site's 404.html, a folium folder's
// 404.html, or a one-line plain-text answer.
#pragma once

#include <string>

#include "core/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// Answers the request for `path`, whose file a handler did not find.
void pageNotFound(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config);

}  // namespace brevant
