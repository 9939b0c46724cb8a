// UTF-8 sequences: decoding one code point with the strict rules (no overlong forms, no surrogates,
// nothing past U+10FFFF), encoding one, and the Unicode lower case and letter classes of the C library's
// UTF-8 locale. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevant {

// One decoded code point and the bytes it took. An invalid sequence gives U+FFFD, length 1, not valid.
struct Utf8Rune {
  char32_t rune = 0;
  size_t length = 0;
  bool valid = false;
};

// Decodes the sequence at the start of `text`, which must not be empty.
Utf8Rune decodeUtf8(std::string_view text);

// Appends the UTF-8 form of `rune` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t rune);

// The lower-case form of `rune`; ASCII without asking the locale.
char32_t lowerRune(char32_t rune);

// True for a Unicode letter or digit; ASCII without asking the locale; U+FFFD is neither.
bool isLetterOrDigitRune(char32_t rune);

}  // namespace brevant
