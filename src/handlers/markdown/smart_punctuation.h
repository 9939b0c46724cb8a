// Typographic punctuation for the text of a converted document, written as HTML entities: curly quotes,
// (c) (r) (tm), ellipses, en and em dashes ("--", "---") and fractions such as 1/2 written as
// <sup>1</sup>&frasl;<sub>2</sub>; the text is HTML-escaped on the way.
//
// Decisions look at the characters around a mark as they stand in the escaped text (so the character
// before a quote that follows "&" is the ";" of "&amp;"). Whether a single or double quote is open is
// remembered across runs, so one object serves one whole document. Used by the renderer of one
// conversion on one thread; code, HTML and math never pass through it.
#pragma once

#include <string>
#include <string_view>

namespace brevant::markdown {

class SmartPunctuation {
 public:
  // Appends the text run `text` to `out`, escaped and with the substitutions made. `before` and
  // `after` are the characters just outside the run ('\n' at a line break inside a paragraph, 0 where
  // markup or nothing is).
  void appendText(std::string& out, std::string_view text, char before = 0, char after = 0);

 private:
  bool inSingleQuote_ = false;
  bool inDoubleQuote_ = false;
};

}  // namespace brevant::markdown
