/*
 * Splits Lua source into tokens in one forward pass, keeping two spellings of each and the exact
 * position where reading stopped. Reader hands out bytes, folds newline pairs into one '\n' and
 * counts lines and columns. Tokenizer takes the first byte of a token with next() and decides by
 * peek() whether more belongs to it, so the position after a token is not pushed past its last
 * byte. Lexical errors travel as a LexFailure exception up to run(), which returns the tokens
 * completed before it together with the error.
 */
#include "scripting/script_lexer.h"

#include <set>

namespace brevant::scripting {
namespace {

// Lies outside the byte range 0 to 255, so the character tests below are false for it and the
// loops built on them stop at the end of the input.
constexpr int kEnd = -1;

bool isDecimal(int ch) { return ch >= '0' && ch <= '9'; }
bool isHexDigit(int ch) {
  return isDecimal(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
// ASCII only and independent of the locale: a byte of 0x80 or above outside strings and comments
// ends in "Invalid token".
bool isIdentChar(int ch, bool first) {
  return ch == '_' || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (!first && isDecimal(ch));
}

// Thrown by Reader::fail alone; skipComment catches it to change the token and message, run() to
// end the scan.
struct LexFailure {
  ScriptLexError error;
};

// Reads bytes and keeps the position the way error texts count it: the column of the last byte read;
// after the end of the input the line becomes kEndOfInputLine.
class Reader {
 public:
  explicit Reader(std::string_view source) : src_(source) {}

  // Consumes one byte, or two for a newline pair, which still counts as one line. Calling it again
  // at the end is harmless: it keeps returning kEnd with the same position.
  int next() {
    if (pos_ >= src_.size()) {
      line_ = kEndOfInputLine;
      column_ = 0;
      return kEnd;
    }
    // Without the unsigned cast a 0xFF byte would equal kEnd where char is signed, and cut the
    // text short.
    int ch = static_cast<unsigned char>(src_[pos_++]);
    if (ch == '\n' || ch == '\r') {
      ++line_;
      column_ = 0;
      int following = peek();
      if ((ch == '\n' && following == '\r') || (ch == '\r' && following == '\n')) ++pos_;
      return '\n';
    }
    ++column_;
    return ch;
  }

  int peek() const { return pos_ < src_.size() ? static_cast<unsigned char>(src_[pos_]) : kEnd; }

  // The error carries the reader's current position, so what was consumed before the call decides
  // the line and column reported.
  [[noreturn]] void fail(std::string token, std::string message) const {
    throw LexFailure{ScriptLexError{line_, column_, std::move(token), std::move(message)}};
  }

  int line() const { return line_; }
  int column() const { return column_; }
  size_t offset() const { return pos_; }

 private:
  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 0;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view source) : in_(source), src_(source) {}

  // The token being read when a failure is thrown is dropped; its partial text survives only in
  // the error.
  ScriptTokens run() {
    ScriptTokens result;
    try {
      while (true) {
        ScriptToken token = scan();
        bool end = token.isEnd;
        result.tokens.push_back(std::move(token));
        if (end) break;
      }
    } catch (const LexFailure& failure) {
      result.error = failure.error;
    }
    return result;
  }

 private:
  // Returns the first byte that is not skipped, already consumed, so the column is that byte's
  // own.
  int skipBlanks(bool newlinesToo) {
    int ch = in_.next();
    while (ch == ' ' || ch == '\t' || (newlinesToo && ch == '\n')) ch = in_.next();
    return ch;
  }

  ScriptToken scan() {
    while (true) {
      int ch = skipBlanks(false);
      // The first call stops at a newline; this one passes over it and further blank lines, so
      // `ch` is not '\n' from here on.
      if (ch == '\n') ch = skipBlanks(true);
      ScriptToken token;
      token.line = in_.line();
      token.column = in_.column();
      // `ch` is one consumed byte, hence the step back; at the end nothing was consumed. In "x =
      // 10" the number has start 4, column 5, endColumn 6 and endOffset 6.
      size_t start = in_.offset() - (ch == kEnd ? 0 : 1);
      if (ch == '-' && in_.peek() == '-') {
        skipComment(in_.next());
        continue;
      }
      scanToken(ch, token, start);
      token.endLine = in_.line();
      token.endColumn = in_.column();
      token.endOffset = in_.offset();
      return token;
    }
  }

  void scanToken(int ch, ScriptToken& token, size_t start) {
    if (ch == kEnd) {
      token.isEnd = true;
      token.parserText = "<eof>";
      return;
    }
    if (isIdentChar(ch, true)) {
      token.text.push_back(static_cast<char>(ch));
      while (isIdentChar(in_.peek(), false)) token.text.push_back(static_cast<char>(in_.next()));
      token.parserText = token.text;
      return;
    }
    // Tested before the switch, so that ".5" becomes a number and not a "." token.
    if (isDecimal(ch) || (ch == '.' && isDecimal(in_.peek()))) {
      scanNumber(ch, token.text);
      // Cut from the source because scanNumber may alter the text: "007" gives text "07" but
      // parserText "007".
      token.parserText = std::string(src_.substr(start, in_.offset() - start));
      return;
    }
    switch (ch) {
      case '"':
      case '\'':
        scanQuoted(ch, token.text);
        token.parserText = parserQuotedText(src_.substr(start, in_.offset() - start));
        return;
      case '[':
        if (in_.peek() == '[' || in_.peek() == '=') {
          int level = 0;
          scanLongString(in_.next(), token.text, level);
          std::string fence(static_cast<size_t>(level), '=');
          // Rebuilt from its parts rather than cut from the source, since scanLongString drops a
          // newline right after the opening fence and turns the others into '\n'.
          token.parserText = "[" + fence + "[" + token.text + "]" + fence + "]";
          return;
        }
        break;
      case '=':
      case '<':
      case '>':
        if (in_.peek() == '=') {
          in_.next();
          token.text = std::string(1, static_cast<char>(ch)) + "=";
          token.parserText = token.text;
          return;
        }
        break;
      case '~':
        if (in_.peek() == '=') {
          in_.next();
          token.text = token.parserText = "~=";
          return;
        }
        // fail() does not return, so control cannot run on into the next case.
        in_.fail("~", "Invalid '~' token");
      case '.':
        if (in_.peek() == '.') {
          in_.next();
          token.text = "..";
          if (in_.peek() == '.') {
            in_.next();
            token.text = "...";
          }
        }
        // A lone "." is shown without text in error texts.
        token.parserText = token.text.empty() ? "." : token.text;
        return;
      // A comment's "--" was taken out by scan(), so a '-' arriving here is an operator.
      case '-':
      case '+':
      case '*':
      case '/':
      case '%':
      case '^':
      case '#':
      case '(':
      case ')':
      case '{':
      case '}':
      case ']':
      case ';':
      case ':':
      case ',':
        break;
      default:
        in_.fail(std::string(1, static_cast<char>(ch)), "Invalid token");
    }
    token.text = std::string(1, static_cast<char>(ch));
    token.parserText = token.text;
  }

  // `ch` is the second "-". A line comment is consumed with its newline, a long one only up to its
  // closing fence, after which scan() continues on the same line.
  void skipComment(int ch) {
    if (in_.peek() == '[') {
      ch = in_.next();
      if (in_.peek() == '[' || in_.peek() == '=') {
        std::string body;
        int level = 0;
        try {
          scanLongString(in_.next(), body, level);
        } catch (const LexFailure&) {
          // Thrown anew so that the error speaks of a comment; the position is unchanged, as
          // nothing is read in between.
          in_.fail(body, "invalid multiline comment");
        }
        return;
      }
    }
    while (ch != '\n' && ch != kEnd) ch = in_.next();
  }

  // Appends `ch` without testing it, which lets scanNumber pass a "." or the first byte of an
  // exponent.
  void scanDigits(int ch, std::string& out) {
    out.push_back(static_cast<char>(ch));
    while (isDecimal(in_.peek())) out.push_back(static_cast<char>(in_.next()));
  }

  void scanNumber(int ch, std::string& out) {
    if (ch == '0') {
      if (in_.peek() == 'x' || in_.peek() == 'X') {
        out.push_back('0');
        out.push_back(static_cast<char>(in_.next()));
        bool digits = false;
        while (isHexDigit(in_.peek())) {
          out.push_back(static_cast<char>(in_.next()));
          digits = true;
        }
        if (!digits) in_.fail(out, "illegal hexadecimal number");
        return;
      }
      // A leading zero before more digits is dropped from the token text.
      if (in_.peek() != '.' && isDecimal(in_.peek())) ch = in_.next();
    }
    scanDigits(ch, out);
    if (in_.peek() == '.') scanDigits(in_.next(), out);
    if (in_.peek() == 'e' || in_.peek() == 'E') {
      out.push_back(static_cast<char>(in_.next()));
      if (in_.peek() == '-' || in_.peek() == '+') out.push_back(static_cast<char>(in_.next()));
      int digit = in_.next();
      if (digit == kEnd) {
        // No byte is left to take, so '\xff' holds its place in the text; parserText, cut from the
        // source, does not get it.
        out.push_back('\xff');
      } else {
        scanDigits(digit, out);
      }
    }
  }

  void scanQuoted(int quote, std::string& out) {
    int ch = in_.next();
    while (ch != quote) {
      if (ch == '\n' || ch == kEnd) in_.fail(out, "unterminated string");
      if (ch == '\\') {
        scanEscape(out);
      } else {
        out.push_back(static_cast<char>(ch));
      }
      ch = in_.next();
    }
  }

  void scanEscape(std::string& out) {
    int ch = in_.next();
    switch (ch) {
      case 'a': out.push_back('\a'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'v': out.push_back('\v'); return;
      case '\\': out.push_back('\\'); return;
      case '"': out.push_back('"'); return;
      case '\'': out.push_back('\''); return;
      // Reader has already folded \r, \r\n and \n\r, so this case covers every form of escaped
      // newline.
      case '\n': out.push_back('\n'); return;
      default:
        break;
    }
    if (isDecimal(ch)) {
      int value = ch - '0';
      // At most three digits in all: \065 gives 65, and in \0651 the 1 is an ordinary character.
      // Only the low eight bits are kept, so \300 gives 44.
      for (int i = 0; i < 2 && isDecimal(in_.peek()); ++i) value = value * 10 + (in_.next() - '0');
      out.push_back(static_cast<char>(value & 0xff));
      return;
    }
    // The refused escape joins the token, so that the error shows it after the text read before
    // it.
    out.push_back('\\');
    out.push_back(static_cast<char>(ch == kEnd ? 0xff : ch));
    in_.fail(out, "Invalid escape sequence");
  }

  // `ch` is the byte after the first "[". Sets `level` to the number of "=" in the fence.
  void scanLongString(int ch, std::string& out, int& level) {
    level = 0;
    while (ch == '=') {
      ++level;
      ch = in_.next();
    }
    if (ch != '[') in_.fail(ch == kEnd ? std::string("\xef\xbf\xbd") : std::string(1, static_cast<char>(ch)),
                            "invalid multiline string");
    ch = in_.next();
    // A newline directly after the opening fence is not part of the string.
    if (ch == '\n') ch = in_.next();
    while (true) {
      if (ch == kEnd) in_.fail(out, "unterminated multiline string");
      if (ch == ']') {
        int closing = 0;
        ch = in_.next();
        while (ch == '=') {
          ++closing;
          ch = in_.next();
        }
        if (closing == level && ch == ']') return;
        out.push_back(']');
        out.append(static_cast<size_t>(closing), '=');
        // Goes on without reading, because `ch` may itself open the real closing fence: in [[a]=]]
        // the first "]=" is text, and the "]" after it starts the "]]" that ends the string.
        continue;
      }
      out.push_back(static_cast<char>(ch));
      ch = in_.next();
    }
  }

  // The interpreter's parser shows a quoted string with its quotes and its escapes applied, where an
  // unknown escape stands for the escaped byte itself.
  static std::string parserQuotedText(std::string_view raw) {
    std::string out;
    out.push_back(raw.front());
    size_t i = 1;
    while (i + 1 < raw.size()) {
      char c = raw[i];
      if (c == '\r' || c == '\n') {
        out.push_back('\n');
        if (i + 2 < raw.size() && (raw[i + 1] == '\r' || raw[i + 1] == '\n') && raw[i + 1] != c) ++i;
        ++i;
        continue;
      }
      if (c != '\\') {
        out.push_back(c);
        ++i;
        continue;
      }
      char e = raw[i + 1];
      i += 2;
      switch (e) {
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '\r':
        case '\n':
          out.push_back('\n');
          // Works on raw bytes, so the newline pair that Reader folds must be folded here again.
          if (i + 1 < raw.size() && (raw[i] == '\r' || raw[i] == '\n') && raw[i] != e) ++i;
          break;
        default:
          if (e >= '0' && e <= '9') {
            int value = e - '0';
            for (int k = 0; k < 2 && i + 1 < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++k) {
              value = value * 10 + (raw[i] - '0');
              ++i;
            }
            out.push_back(static_cast<char>(value & 0xff));
          } else {
            // Reached by an escaped backslash or quote; scanEscape has refused other unknown
            // escapes before this runs.
            out.push_back(e);
          }
      }
    }
    out.push_back(raw.back());
    return out;
  }

  // Both members view the same text, so offsets from in_ index src_ directly.
  Reader in_;
  std::string_view src_;
};

}  // namespace

// The tokens own their strings, so `source` need only live until this returns.
ScriptTokens tokenizeScript(std::string_view source) { return Tokenizer(source).run(); }

}  // namespace brevant::scripting
