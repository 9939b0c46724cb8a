// CGI programs: ".exe" files below a "/cgi-bin/" folder inside a folium folder, run once per request.
// serveCGI is called by the router on the request's own thread (inside an http::BlockingScope, since it
// waits for the program); many requests may run programs at the same time, the same program too.
#pragma once

#include <string>

#include "base/config.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant {

// Runs the program that `path` (the cleaned request path) names below config.BaseDir with the request's
// CGI environment and, for a POST, the body on its standard input; answers with its output through
// processCGIOutput (cgi_output.h). A path outside a folium folder or a missing program is answered 404,
// a program that cannot be started 500. The program is ended when the client goes away or the server
// shuts down; nothing it started outlives the request.
void serveCGI(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config);

}  // namespace brevant
