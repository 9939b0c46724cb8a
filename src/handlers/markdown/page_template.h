// The fixed HTML page that carries a converted Markdown document. Pure function, safe from any thread;
// used by serveMarkdown.
#pragma once

#include <string>
#include <string_view>

namespace brevant {

// The 28-line page with `title` in its <title>, `html` as its body and `fileName` in its footer, all
// three inserted as they are (no escaping). No line feed follows the last line.
std::string markdownPage(std::string_view title, std::string_view html, std::string_view fileName);

}  // namespace brevant
