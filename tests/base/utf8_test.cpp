/*
 * Covers decoding one code point from the front of a byte string, encoding it back, and the
 * lower-case and letter-or-digit lookups.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace brevant {
namespace {

TEST(DecodeUtf8, StrictRulesAndOneByteForAnInvalidSequence) {
  struct Case {
    std::string bytes;
    char32_t rune;
    // An invalid sequence has length 1, so a caller that advances by it moves on and retries at
    // the next byte. The cut-short "\xE2\x82" thus takes two steps, each invalid.
    size_t length;
    bool valid;
  } cases[] = {
      {"A", 'A', 1, true},
      {"\xC3\xA9x", 0xE9, 2, true},            // é, followed by more text
      {"\xE2\x82\xAC", 0x20AC, 3, true},       // €
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},  // an emoji
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong "/"
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // overlong, three bytes
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},              // a lone continuation byte
      {"\xE2\x82", 0xFFFD, 1, false},          // cut short
      {"\xC3(", 0xFFFD, 1, false},             // no continuation byte
  };
  for (const Case& c : cases) {
    Utf8Rune d = decodeUtf8(c.bytes);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(AppendUtf8, EncodesWhatDecodeReads) {
  // The values sit at the edges of the encoded lengths: U+07FF is the last of two bytes, U+0800
  // the first of three, U+10000 the first of four. A real U+FFFD decodes as valid with length 3,
  // so the rune alone does not reveal an error.
  for (char32_t rune : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\u20AC', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string bytes;
    appendUtf8(bytes, rune);
    Utf8Rune d = decodeUtf8(bytes);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.rune, rune);
    EXPECT_EQ(d.length, bytes.size());
  }
}

TEST(UnicodeClasses, LowerCaseAndLettersBeyondAscii) {
  EXPECT_EQ(lowerRune(U'Q'), U'q');
  EXPECT_EQ(lowerRune(U'\u00C9'), U'\u00E9');  // É
  EXPECT_EQ(lowerRune(U'\u0416'), U'\u0436');  // Cyrillic Zhe
  // A rune with no lower case comes back unchanged.
  EXPECT_EQ(lowerRune(U'7'), U'7');
  EXPECT_TRUE(isLetterOrDigitRune(U'\u00E9'));
  EXPECT_TRUE(isLetterOrDigitRune(U'\u0663'));  // Arabic-Indic three
  EXPECT_FALSE(isLetterOrDigitRune(U'\u2014'));  // em dash
  // The rune that stands for an undecodable byte is not a letter, so such a byte does not count as
  // part of a word.
  EXPECT_FALSE(isLetterOrDigitRune(U'\uFFFD'));
  EXPECT_FALSE(isLetterOrDigitRune(U'-'));
}

}  // namespace
}  // namespace brevant
