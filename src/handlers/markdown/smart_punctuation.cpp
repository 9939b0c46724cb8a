#include "handlers/markdown/smart_punctuation.h"

#include <array>

namespace brevant::markdown {

namespace {

bool isSpaceByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isPunctuationByte(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Nothing, white space or punctuation: the edge of a word.
bool wordBoundary(unsigned char c) { return c == 0 || isSpaceByte(c) || isPunctuationByte(c); }

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool needsEscape(unsigned char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }

// The bytes at which something other than copying happens: escapes and the starts of substitutions.
constexpr std::array<bool, 256> specialBytes() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("&<>\"'(-.`123456789")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = specialBytes();

// Decides from the characters around a quote whether it opens or closes, and writes the entity.
// Where the context says nothing, the quote toggles the open state.
void writeQuote(std::string& out, unsigned char prev, unsigned char next, char kind, bool& isOpen) {
  bool prevSpace = isSpaceByte(prev), prevPunct = isPunctuationByte(prev);
  bool nextSpace = isSpaceByte(next), nextPunct = isPunctuationByte(next);
  if (next == 0) {
    if (prev == 0) isOpen = !isOpen;
    else isOpen = prevSpace;
  } else if (nextSpace) {
    if (prevSpace) isOpen = !isOpen;
    else isOpen = false;
  } else if (nextPunct) {
    if (prevSpace) isOpen = true;
    else if (prevPunct) isOpen = !isOpen;
    else isOpen = false;
  } else {
    isOpen = prev == 0 || prevSpace || prevPunct;
  }
  out.append(isOpen ? "&l" : "&r");
  out.push_back(kind);
  out.append("quo;");
}

// One text run as it reads once escaped: a byte that becomes an entity reads as "&" from the front and
// as ";" from behind.
struct Run {
  std::string_view text;
  unsigned char before;
  unsigned char after;

  size_t size() const { return text.size(); }
  unsigned char at(size_t i) const { return static_cast<unsigned char>(text[i]); }
  // The escaped character just before `i` (the one before the run at its start).
  unsigned char prev(size_t i) const {
    if (i == 0) return before;
    unsigned char c = at(i - 1);
    return needsEscape(c) ? ';' : c;
  }
  // The escaped character at `i`; the one after the run just past its end; 0 beyond.
  unsigned char next(size_t i) const {
    if (i >= text.size()) return i == text.size() ? after : 0;
    unsigned char c = at(i);
    return needsEscape(c) ? '&' : c;
  }
  // True when `i` is past the end or holds a word boundary.
  bool boundaryAt(size_t i) const { return i >= text.size() || wordBoundary(next(i)); }
};

// A double quote ('"' or "``", `width` bytes) or a single quote.
size_t quote(std::string& out, const Run& run, size_t i, char kind, bool& isOpen, size_t width) {
  writeQuote(out, run.prev(i), run.next(i + width), kind, isOpen);
  return width - 1;
}

size_t singleQuote(std::string& out, const Run& run, size_t i, bool& inSingleQuote, bool& inDoubleQuote) {
  if (run.size() - i >= 2) {
    unsigned char t1 = lower(run.at(i + 1));
    if (t1 == '\'') return quote(out, run, i, 'd', inDoubleQuote, 2);
    if ((t1 == 's' || t1 == 't' || t1 == 'm' || t1 == 'd') && run.boundaryAt(i + 2)) {
      out.append("&rsquo;");
      return 0;
    }
    if (run.size() - i >= 3) {
      unsigned char t2 = lower(run.at(i + 2));
      if (((t1 == 'r' && t2 == 'e') || (t1 == 'l' && t2 == 'l') || (t1 == 'v' && t2 == 'e')) &&
          run.boundaryAt(i + 3)) {
        out.append("&rsquo;");
        return 0;
      }
    }
  }
  return quote(out, run, i, 's', inSingleQuote, 1);
}

size_t parens(std::string& out, std::string_view text, size_t i) {
  if (text.size() - i >= 3) {
    unsigned char t1 = lower(text[i + 1]), t2 = lower(text[i + 2]);
    if (t1 == 'c' && t2 == ')') {
      out.append("&copy;");
      return 2;
    }
    if (t1 == 'r' && t2 == ')') {
      out.append("&reg;");
      return 2;
    }
    if (text.size() - i >= 4 && t1 == 't' && t2 == 'm' && text[i + 3] == ')') {
      out.append("&trade;");
      return 3;
    }
  }
  out.push_back('(');
  return 0;
}

size_t dash(std::string& out, std::string_view text, size_t i) {
  if (text.substr(i, 3) == "---") {
    out.append("&mdash;");
    return 2;
  }
  if (text.substr(i, 2) == "--") {
    out.append("&ndash;");
    return 1;
  }
  out.push_back('-');
  return 0;
}

size_t period(std::string& out, std::string_view text, size_t i) {
  if (text.substr(i, 3) == "...") {
    out.append("&hellip;");
    return 2;
  }
  if (text.substr(i, 5) == ". . .") {
    out.append("&hellip;");
    return 4;
  }
  out.push_back('.');
  return 0;
}

// digits "/" digits standing as a word; a slash before or after (a date such as 1/23/2005) rules it out.
size_t fraction(std::string& out, const Run& run, size_t i) {
  std::string_view text = run.text;
  unsigned char prev = run.prev(i);
  if (wordBoundary(prev) && prev != '/' && text.size() - i >= 3) {
    size_t numEnd = i;
    while (numEnd < text.size() && isDigit(run.at(numEnd))) ++numEnd;
    size_t denStart = numEnd + 1;
    if (text.substr(numEnd, 3) == "\xE2\x81\x84") {  // already a fraction slash
      denStart = numEnd + 3;
    } else if (numEnd >= text.size() || text[numEnd] != '/') {
      out.push_back(text[i]);
      return 0;
    }
    size_t denEnd = denStart;
    while (denEnd < text.size() && isDigit(run.at(denEnd))) ++denEnd;
    if (denEnd > denStart && (denEnd == text.size() || (wordBoundary(run.next(denEnd)) && text[denEnd] != '/'))) {
      out.append("<sup>");
      out.append(text.substr(i, numEnd - i));
      out.append("</sup>&frasl;<sub>");
      out.append(text.substr(denStart, denEnd - denStart));
      out.append("</sub>");
      return denEnd - 1 - i;
    }
  }
  out.push_back(text[i]);
  return 0;
}

size_t escape(std::string& out, unsigned char c) {
  switch (c) {
    case '&': out.append("&amp;"); break;
    case '<': out.append("&lt;"); break;
    default: out.append("&gt;"); break;
  }
  return 0;
}

}  // namespace

void SmartPunctuation::appendText(std::string& out, std::string_view text, char before, char after) {
  Run run{text, static_cast<unsigned char>(before), static_cast<unsigned char>(after)};
  size_t mark = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!kSpecial[c]) continue;
    out.append(text.substr(mark, i - mark));
    size_t skip = 0;
    switch (c) {
      case '&':
      case '<':
      case '>': skip = escape(out, c); break;
      case '"': skip = quote(out, run, i, 'd', inDoubleQuote_, 1); break;
      case '\'': skip = singleQuote(out, run, i, inSingleQuote_, inDoubleQuote_); break;
      case '`':
        if (text.substr(i, 2) == "``") {
          skip = quote(out, run, i, 'd', inDoubleQuote_, 2);
        } else {
          out.push_back('`');
        }
        break;
      case '(': skip = parens(out, text, i); break;
      case '-': skip = dash(out, text, i); break;
      case '.': skip = period(out, text, i); break;
      default: skip = fraction(out, run, i); break;
    }
    i += skip;
    mark = i + 1;
  }
  out.append(text.substr(mark));
}

}  // namespace brevant::markdown
