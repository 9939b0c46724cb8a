// The not-found answer shared by the content handlers: the site's 404.html, a folium folder's
// 404.html, or a one-line plain-text answer. Called on the request's thread by the static-file,
// Markdown and Lua handlers when their file is missing; it answers the request completely.
#pragma once

#include <string>

#include "base/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// Answers the request for `path`, whose file a handler did not find: logs "[404] <path>", then serves
// BaseDir/404.html or else, for a path beginning with "/fol", BaseDir/<first segment>/404.html through
// file serving (conditionals, ranges and the "/index.html" redirect apply), or else answers 404 with
// "404 Not Found: <path>\n" as text/plain.
void pageNotFound(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config);

}  // namespace brevant
