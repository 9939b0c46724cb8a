// The title of a Markdown page, taken from the raw document text (no Markdown structure is
// considered). Pure function, safe from any thread; used by serveMarkdown.
#pragma once

#include <string>
#include <string_view>

namespace brevant {

// The rest of the first line that, with Unicode white space (carriage return included) trimmed from
// both ends, begins with "# "; the text after those two characters is returned unchanged. Empty when
// no line qualifies. Lines are cut at every line feed.
std::string extractTitle(std::string_view document);

}  // namespace brevant
