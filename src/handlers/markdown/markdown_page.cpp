#include "handlers/markdown/markdown_page.h"

namespace brevant {

void serveMarkdown(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config) {
  http::error(w, "Not Implemented", 501);
}

}  // namespace brevant
