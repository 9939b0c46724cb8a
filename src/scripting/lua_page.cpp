/*
 * Answers every script page request with 501, running no script.
 */
#include "scripting/lua_page.h"

namespace brevant {

void serveLua(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config) {
  http::error(w, "Not Implemented", 501);
}

}  // namespace brevant
