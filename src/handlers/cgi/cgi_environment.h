// The environment a CGI program runs with: the server's own, less any inherited variable that the
// request defines, followed by the request's six variables. Called by serveCGI on the request's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "handlers/cgi/cgi_target.h"
#include "http/request.h"

namespace brevant {

// `inherited` is a null-terminated "NAME=value" list such as environ. The result ends with
// REQUEST_METHOD, QUERY_STRING, CONTENT_TYPE, CONTENT_LENGTH, FOLIUM_ROOT and FOLIUM_ID, in that order.
std::vector<std::string> buildCgiEnvironment(const char* const* inherited, const http::Request& request,
                                             const CgiTarget& target);

}  // namespace brevant
