/*
 * Decodes and encodes single UTF-8 code points by bit arithmetic and classifies or lower-cases
 * them. ASCII is answered by range checks; other code points go to one shared C.UTF-8 locale
 * object, and without that locale they count as neither letter nor digit and keep their case.
 */
#include "base/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace brevant {

namespace {

// Unicode letter classes and lower-casing come from the C library's UTF-8 locale, made once.
locale_t utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

Utf8Rune decodeUtf8(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Length 1 lets a caller step over one bad byte and try again at the next.
  const Utf8Rune invalid{0xFFFD, 1, false};
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t length = 0;
  char32_t rune = 0;
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms, and F5 upwards only values past U+10FFFF, so no
  // branch takes them.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, rune = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, rune = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, rune = b0 & 0x07, minimum = 0x10000;
  } else {
    return invalid;
  }
  // This check must come before the loop, which reads `length` bytes.
  if (text.size() < length) return invalid;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return invalid;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 falls below its minimum, and ED A0 80
  // gives the surrogate D800.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return invalid;
  return {rune, length, true};
}

// The caller must pass a valid code point, as surrogates and larger values are not checked.
void appendUtf8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

char32_t lowerRune(char32_t rune) {
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + ('a' - 'A') : rune;
  locale_t locale = utf8Locale();
  return locale != nullptr ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(rune), locale)) : rune;
}

bool isLetterOrDigitRune(char32_t rune) {
  if (rune < 0x80) return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') || (rune >= '0' && rune <= '9');
  // decodeUtf8 gives this code point for invalid bytes.
  if (rune == 0xFFFD) return false;
  locale_t locale = utf8Locale();
  return locale != nullptr && iswalnum_l(static_cast<wint_t>(rune), locale);
}

}  // namespace brevant
