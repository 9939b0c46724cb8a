// Double-quoted text with backslash escapes, as the command-line messages and the usage listing show
// option values: printable characters stay, quotes and backslashes are escaped, control characters
// become \n, \t, \xNN and the like, other unprintable code points \uNNNN or \UNNNNNNNN, and bytes that
// are not valid UTF-8 \xNN. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace brevant {

// `text` in double quotes with the escapes above.
std::string quoteText(std::string_view text);

// True for code points of the Unicode letter, mark, number, punctuation and symbol categories and for
// the ASCII space: the characters a quoted text keeps as they are.
bool isPrintableRune(char32_t rune);

}  // namespace brevant
