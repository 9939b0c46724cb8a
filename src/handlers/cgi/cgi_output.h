// Turns what a CGI program wrote into the response: an optional block of header lines, an empty line,
// the body. Called by serveCGI on the request's thread, after the program has ended.
#pragma once

#include <string_view>

#include "http/response_writer.h"

namespace brevant {

// Writes headers and body of the response from `output`. Empty output writes nothing. Without an empty
// line ("\n\n", else "\r\n\r\n") everything is body. Each header line "Name: value" sets that header
// (canonical name, the last line of a name wins); no line is interpreted, the status stays 200. The
// writer sniffs a Content-Type when none was set.
void processCGIOutput(http::ResponseWriter& w, std::string_view output);

}  // namespace brevant
