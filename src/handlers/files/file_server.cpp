#include "handlers/files/file_server.h"

namespace brevant {

void serveFile(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config) {
  http::error(w, "Not Implemented", 501);
}

}  // namespace brevant
