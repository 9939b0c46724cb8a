/*
 * Replies with status 501 whatever the request, path or configuration holds.
 */
#include "handlers/files/not_found.h"

namespace brevant {

void pageNotFound(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config) {
  http::error(w, "Not Implemented", 501);
}

}  // namespace brevant
