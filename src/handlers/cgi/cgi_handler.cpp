#include "handlers/cgi/cgi_handler.h"

namespace brevant {

void serveCGI(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config) {
  http::error(w, "Not Implemented", 501);
}

}  // namespace brevant
