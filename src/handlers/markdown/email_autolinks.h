// E-mail addresses written out in text, found for the renderer to write as mailto: links (the rules
// of GitHub-flavoured autolinks: a local part of letters, digits and ".+-_", one "@", a domain of
// letters, digits, "-" and "_" with at least one inner "." and ending in a letter).
//
// cmark-gfm's autolink extension links addresses in a pass that copies the rest of a text for every
// address it finds (a text with many addresses costs its size times their number in memory), so the
// converter switches that pass off and links addresses while rendering instead. Pure functions, safe
// from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace brevant::markdown {

struct TextSpan {
  size_t begin = 0;
  size_t end = 0;  // begin == end: nothing found
};

// The first address in `text` that begins at or after `from`. Linear in the length scanned.
TextSpan findEmailAddress(std::string_view text, size_t from);

}  // namespace brevant::markdown
