// A Lua tokenizer used only to describe syntax errors: it reports for every token where the scanner
// stands after reading it (line, column of its last byte), the token text shown in error texts, and
// the text the interpreter's own parser shows for it, so that a parser message ("line 3, near 'x'")
// can be tied to one token and reported with line, column and token. Columns count bytes from 1;
// a newline sequence (\n, \r, \r\n, \n\r) ends a line. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevant::scripting {

// Line number the scanner reports once it has read past the end of the text.
constexpr int kEndOfInputLine = -1;

struct ScriptToken {
  std::string text;        // as error texts show it: strings without quotes and with escapes applied
  std::string parserText;  // as the interpreter's parser shows it ("\"abc\"", "[[x]]", "3.5", "end")
  bool isEnd = false;      // the end of the input
  int line = 0;            // where the token starts (line and column of its first byte)
  int column = 0;
  int endLine = 0;         // where the scanner stands after the token
  int endColumn = 0;
  size_t endOffset = 0;    // byte offset just after the token
};

struct ScriptLexError {
  int line = 0;  // kEndOfInputLine when the input ended
  int column = 0;
  std::string token;  // the text read so far
  std::string message;
};

struct ScriptTokens {
  std::vector<ScriptToken> tokens;  // up to the first error, or up to and including the end token
  std::optional<ScriptLexError> error;
};

ScriptTokens tokenizeScript(std::string_view source);

}  // namespace brevant::scripting
