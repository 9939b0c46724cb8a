#include "scripting/error_text.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <vector>

#include "scripting/coroutine_calls.h"
#include "scripting/host_function.h"
#include "scripting/script_context.h"
#include "scripting/script_lexer.h"
#include "scripting/value_text.h"

namespace brevant::scripting {
namespace {

// ---- compile errors -------------------------------------------------------------------------------

struct ParserMessage {
  int line = 0;
  std::string message;
  std::optional<std::string> near;
};

// `text` begins with the chunk name `chunk` (parserMessageWithWholeName has put it there whole).
ParserMessage parseParserMessage(std::string_view text, std::string_view chunk) {
  ParserMessage parsed;
  size_t pos = 0;
  if (text.substr(0, chunk.size()) == chunk && text.size() > chunk.size() && text[chunk.size()] == ':') {
    pos = chunk.size() + 1;
  } else {
    parsed.message = std::string(text);
    return parsed;
  }
  size_t digitsEnd = pos;
  while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9') ++digitsEnd;
  if (digitsEnd == pos || text.substr(digitsEnd, 2) != ": ") {
    parsed.message = std::string(text.substr(pos));
    return parsed;
  }
  parsed.line = std::stoi(std::string(text.substr(pos, digitsEnd - pos)));
  std::string_view rest = text.substr(digitsEnd + 2);
  size_t near = rest.find(" near '");
  if (near != std::string_view::npos && rest.back() == '\'') {
    parsed.message = std::string(rest.substr(0, near));
    std::string_view token = rest.substr(near + 7);
    token.remove_suffix(1);
    parsed.near = std::string(token);
  } else {
    parsed.message = std::string(rest);
  }
  return parsed;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isLexicalMessage(std::string_view message) {
  static constexpr std::string_view kLexical[] = {
      "unfinished string", "unfinished long string", "unfinished long comment", "malformed number",
      "escape sequence too large", "lexical element too long", "invalid long string delimiter",
      "nesting of [[...]] is deprecated", "chunk has too many lines"};
  for (std::string_view m : kLexical) {
    if (message == m) return true;
  }
  return false;
}

bool isCompileMessage(std::string_view message) {
  return startsWith(message, "no loop to break") || startsWith(message, "cannot use '...'") ||
         message.find(" has more than ") != std::string_view::npos || startsWith(message, "too many") ||
         message == "control structure too long" || message == "code size overflow" ||
         message == "constant table overflow" || message == "chunk has too many syntax levels";
}

// Whether the parser accepts `prefix` as the beginning of a chunk (it compiles, or fails only because
// the text ended).
bool isViablePrefix(lua_State* L, std::string_view prefix, std::string_view loadName) {
  std::string name(loadName);
  int status = luaL_loadbuffer(L, prefix.data(), prefix.size(), name.c_str());
  bool viable = true;
  if (status == LUA_ERRSYNTAX) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string_view message(text ? text : "", text ? length : 0);
    constexpr std::string_view kAtEnd = " near '<eof>'";
    viable = message.size() >= kAtEnd.size() && message.substr(message.size() - kAtEnd.size()) == kAtEnd;
  }
  lua_pop(L, 1);
  return viable;
}

// The index of the token at which the parser stopped, or nullopt when it cannot be told.
std::optional<size_t> findStopToken(lua_State* L, std::string_view source, std::string_view loadName,
                                    const ParserMessage& parsed, const ScriptTokens& lexed) {
  if (!parsed.near) return std::nullopt;
  if (*parsed.near == "<eof>") {
    if (!lexed.tokens.empty() && lexed.tokens.back().isEnd) return lexed.tokens.size() - 1;
    return std::nullopt;
  }
  std::vector<size_t> candidates;
  for (size_t i = 0; i < lexed.tokens.size(); ++i) {
    const ScriptToken& token = lexed.tokens[i];
    if (!token.isEnd && token.endLine == parsed.line && token.parserText == *parsed.near) candidates.push_back(i);
  }
  if (candidates.empty()) return std::nullopt;
  // Prefixes ending before the stopping token are accepted and those ending at or after it are not,
  // so the first refused candidate is found by bisection (a long line may repeat the token often).
  size_t low = 0;
  size_t high = candidates.size();
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (isViablePrefix(L, source.substr(0, lexed.tokens[candidates[middle]].endOffset), loadName)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return candidates[low < candidates.size() ? low : 0];
}

std::string syntaxForm(std::string_view chunk, int line, int column, std::string_view token,
                       std::string_view message) {
  if (line == kEndOfInputLine) return fmt::format("{} at EOF:   {}\n", chunk, message);
  return fmt::format("{} line:{}(column:{}) near '{}':   {}\n", chunk, line, column, token, message);
}

std::string lexErrorForm(std::string_view chunk, const ScriptLexError& error) {
  return syntaxForm(chunk, error.line, error.column, error.token, error.message);
}

std::string compileForm(std::string_view chunk, const ParserMessage& parsed, const ScriptTokens& lexed,
                        std::optional<size_t> stop) {
  int line = parsed.line;
  std::string message = parsed.message;
  if (startsWith(message, "no loop to break")) {
    message = "no loop to break";
    // The parser notices the stray break at the token after it; the break's own line counts.
    if (stop && *stop > 0) line = lexed.tokens[*stop - 1].line;
  } else if (startsWith(message, "cannot use '...'")) {
    message = "cannot use '...' outside a vararg function";
    if (stop) line = lexed.tokens[*stop].line;
  } else if (startsWith(message, "main function has more than")) {
    line = 0;
  } else if (startsWith(message, "function at line ")) {
    line = std::atoi(message.c_str() + std::strlen("function at line "));
  }
  return fmt::format("compile error near line({}) {}: {}", line, chunk, message);
}

// ---- run-time errors ------------------------------------------------------------------------------

bool isHost(const lua_Debug& ar) { return std::strcmp(ar.what, "C") == 0; }
bool isLostTailCall(const lua_Debug& ar) { return std::strcmp(ar.what, "tail") == 0; }

// The interpreter writes positions with a shortened chunk name; the whole name goes back in.
void restoreFullSource(lua_State* L, int firstLevel, std::string& message) {
  lua_Debug ar;
  for (int level = firstLevel; lua_getstack(L, level, &ar); ++level) {
    lua_getinfo(L, "S", &ar);
    if (isHost(ar) || isLostTailCall(ar)) continue;
    std::string_view full = displaySource(ar);
    std::string_view shortened = ar.short_src;
    if (full == shortened) continue;
    if (message.size() > shortened.size() && startsWith(message, shortened) &&
        message[shortened.size()] == ':') {
      message.replace(0, shortened.size(), full);
      return;
    }
  }
}

// The interpreter's own limit on nested host calls is one more way of running out of call depth.
void renameHostStackOverflow(lua_State* L, int firstLevel, std::string& message) {
  constexpr std::string_view kHostOverflow = "C stack overflow";
  if (message == kHostOverflow) {
    std::string where = whereNearestScript(L, firstLevel);
    message = where.empty() ? "stack overflow" : where + " stack overflow";
    return;
  }
  constexpr std::string_view kPositioned = ": C stack overflow";
  if (message.size() > kPositioned.size() &&
      message.compare(message.size() - kPositioned.size(), kPositioned.size(), kPositioned) == 0) {
    message.replace(message.size() - kHostOverflow.size(), kHostOverflow.size(), "stack overflow");
  }
}

// Texts of the faults that the interpreter raises itself. It puts a position in front of them only
// while script code runs: raised while a host function runs (a comparison inside table.sort, a
// metamethod that a library function meets), they come without one.
bool isInterpreterFault(std::string_view message) {
  static constexpr std::string_view kFaults[] = {
      "loop in gettable", "loop in settable", "table index is nil", "table index is NaN", "table overflow",
      "string length overflow", "invalid key to 'next'", "stack overflow"};
  if (startsWith(message, "attempt to ")) return true;
  for (std::string_view fault : kFaults) {
    if (message == fault) return true;
  }
  return false;
}

// Host functions that raise a value raised before, somewhere else, as it is.
bool passesErrorsOn(lua_CFunction function) {
  return function == luaErrorFunction || function == callWrappedCoroutine;
}

// A fault of the interpreter raised while the host function at `raisingLevel` ran gets the position
// of the nearest script code that led to that call.
void placeHostFault(lua_State* L, int raisingLevel, std::string& message) {
  if (!isInterpreterFault(message)) return;
  lua_Debug ar;
  if (!lua_getstack(L, raisingLevel, &ar)) return;
  lua_getinfo(L, "Sf", &ar);
  lua_CFunction function = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  if (!isHost(ar) || passesErrorsOn(function)) return;
  std::string where = whereNearestScript(L, raisingLevel + 1);
  if (!where.empty()) message = where + " " + message;
}

// A text error value as the script and the client see it; `raisingLevel` is the level (in `L`) of the
// call that raised it.
std::string completedText(lua_State* L, int raisingLevel, std::string message) {
  restoreFullSource(L, raisingLevel, message);
  renameHostStackOverflow(L, raisingLevel, message);
  placeHostFault(L, raisingLevel, message);
  return message;
}

// The first level to show: the refused call of a call-limit error never began.
int firstShownLevel(lua_State* L) {
  ScriptContext& ctx = contextOf(L);
  int first = 1;
  if (ctx.refusedThread == L) {
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar) && ar.i_ci == ctx.refusedDepth) first = 2;
    ctx.refusedThread = nullptr;
  }
  return first;
}

std::string errorValueText(lua_State* L, int index, int firstLevel) {
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return completedText(L, firstLevel, std::string(text, length));
  }
  pushPlainText(L, index);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string message(text, length);
  lua_pop(L, 1);
  return message;
}

std::string describeLevel(lua_State* L, const std::vector<lua_Debug>& levels, size_t i, size_t outermost) {
  const lua_Debug& ar = levels[i];
  if (i == outermost) return L == contextOf(L).mainThread ? "main chunk" : "corountine";
  // "?" (a call through an expression) and "(for generator)" style names name nothing the script wrote.
  bool named = ar.name != nullptr && ar.name[0] != '(' && std::strcmp(ar.name, "?") != 0;
  if (named) return fmt::format("function '{}'", ar.name);
  if (isHost(ar)) {
    bool calledByScript = ar.name == nullptr && i + 1 < levels.size() && !isHost(levels[i + 1]) &&
                          !isLostTailCall(levels[i + 1]);
    return calledByScript ? "function '?'" : "function (anonymous)";
  }
  return fmt::format("function <{}:{}>", displaySource(ar), ar.linedefined);
}

}  // namespace

std::string parserMessageWithWholeName(std::string_view message, std::string_view loadName) {
  // The parser writes the name of its chunk into 80 bytes: of a name given with "@" that is longer
  // than 72 bytes, "..." and the last 72 bytes remain.
  constexpr size_t kParserNameRoom = 72;
  if (loadName.empty() || loadName.front() != '@' || loadName.size() - 1 <= kParserNameRoom) {
    return std::string(message);
  }
  std::string_view name = loadName.substr(1);
  std::string shortened = "..." + std::string(name.substr(name.size() - kParserNameRoom));
  if (message.size() <= shortened.size() || !startsWith(message, shortened) || message[shortened.size()] != ':') {
    return std::string(message);
  }
  return std::string(name) + std::string(message.substr(shortened.size()));
}

std::string compileErrorText(lua_State* L, std::string_view source, std::string_view displayName,
                             std::string_view loadName, std::string_view parserMessage) {
  const std::string wholeMessage = parserMessageWithWholeName(parserMessage, loadName);
  ParserMessage parsed = parseParserMessage(wholeMessage, displayName);
  ScriptTokens lexed = tokenizeScript(source);

  if (isCompileMessage(parsed.message)) {
    // The parse as a whole comes first: a lexical fault anywhere is reported before this.
    if (lexed.error) return lexErrorForm(displayName, *lexed.error);
    return compileForm(displayName, parsed, lexed, findStopToken(L, source, loadName, parsed, lexed));
  }
  if (isLexicalMessage(parsed.message) && lexed.error) return lexErrorForm(displayName, *lexed.error);

  std::optional<size_t> stop = findStopToken(L, source, loadName, parsed, lexed);
  // A lexical fault before the parser's stopping point is met first.
  if (lexed.error && (!stop || lexed.tokens[*stop].isEnd)) return lexErrorForm(displayName, *lexed.error);

  std::string message = "syntax error";
  if (parsed.message == "'=' expected") {
    // An expression that is not a call, standing as a statement.
    message = "parse error";
  } else if (startsWith(parsed.message, "ambiguous syntax")) {
    message = parsed.message;
    if (stop) {
      const ScriptToken& token = lexed.tokens[*stop];
      return syntaxForm(displayName, token.line, token.column, token.text, message);
    }
  }
  if (stop) {
    const ScriptToken& token = lexed.tokens[*stop];
    return syntaxForm(displayName, token.isEnd ? kEndOfInputLine : token.endLine, token.endColumn,
                      token.text, message);
  }
  // The stopping token could not be found among ours: report the interpreter's own view of it.
  if (!parsed.near) return fmt::format("{}: {}", displayName, wholeMessage);
  int column = 0;
  for (const ScriptToken& token : lexed.tokens) {
    if (!token.isEnd && token.endLine == parsed.line) {
      column = token.endColumn;
      break;
    }
  }
  return syntaxForm(displayName, parsed.line, column, *parsed.near, parsed.message);
}

std::string tracebackText(lua_State* L, int firstLevel) {
  std::vector<lua_Debug> levels;
  lua_Debug ar;
  for (int level = firstLevel; lua_getstack(L, level, &ar); ++level) {
    lua_getinfo(L, "Snl", &ar);
    levels.push_back(ar);
  }
  size_t outermost = levels.size();
  for (size_t i = levels.size(); i-- > 0;) {
    if (!isLostTailCall(levels[i])) {
      outermost = i;
      break;
    }
  }
  std::vector<std::string> lines;
  lines.reserve(levels.size() + 1);
  for (size_t i = 0; i < levels.size(); ++i) {
    const lua_Debug& level = levels[i];
    if (isLostTailCall(level)) {
      lines.emplace_back("\t(tailcall): ?");
      continue;
    }
    std::string position =
        isHost(level) ? std::string("[G]:") : fmt::format("{}:{}:", displaySource(level), level.currentline);
    lines.push_back(fmt::format("\t{} in {}", position, describeLevel(L, levels, i, outermost)));
  }
  lines.emplace_back("\t[G]: ?");

  std::string text = "stack traceback:";
  auto appendLine = [&text](const std::string& line) {
    text.push_back('\n');
    text.append(line);
  };
  if (lines.size() > 20) {
    for (size_t i = 0; i < 7; ++i) appendLine(lines[i]);
    appendLine("\t...");
    for (size_t i = lines.size() - 7; i < lines.size(); ++i) appendLine(lines[i]);
  } else {
    for (const std::string& line : lines) appendLine(line);
  }
  return text;
}

int tracebackHandler(lua_State* L) {
  ScriptContext& ctx = contextOf(L);
  {
    int first = firstShownLevel(L);
    std::string text = errorValueText(L, 1, first);
    text.push_back('\n');
    text.append(tracebackText(L, first));
    ctx.scratch = std::move(text);
  }
  pushScratch(L, ctx);
  return 1;
}

int positionHandler(lua_State* L) {
  ScriptContext& ctx = contextOf(L);
  int first = firstShownLevel(L);
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_settop(L, 1);
    return 1;
  }
  ctx.scratch = errorValueText(L, 1, first);
  pushScratch(L, ctx);
  return 1;
}

int luaErrorFunction(lua_State* L) {
  checkAny(L, 1);
  lua_Integer level = optInteger(L, 2, 1);
  lua_settop(L, 1);
  if (lua_type(L, 1) == LUA_TSTRING && level > 0) {
    ScriptContext& ctx = contextOf(L);
    {
      size_t length = 0;
      const char* text = lua_tolstring(L, 1, &length);
      std::string where = level > INT32_MAX ? std::string() : whereNearestScript(L, static_cast<int>(level));
      ctx.scratch = fmt::format("{} {}", where, std::string_view(text, length));
    }
    pushScratch(L, ctx);
  }
  return lua_error(L);
}

int luaPcall(lua_State* L) {
  checkAny(L, 1);
  lua_pushcfunction(L, positionHandler);
  lua_insert(L, 1);
  int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

namespace {

// The script's own handler, called with the error value after its position was completed.
int composedHandler(lua_State* L) {
  positionHandler(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, -2);
  lua_call(L, 1, 1);
  return 1;
}

}  // namespace

int luaXpcall(lua_State* L) {
  checkAny(L, 2);
  lua_settop(L, 2);
  lua_pushcclosure(L, composedHandler, 1);  // takes the script's handler as upvalue
  lua_insert(L, 1);
  int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

std::string coroutineErrorText(lua_State* thread, std::string_view message) {
  return completedText(thread, 0, std::string(message));
}

void noteRefusedCall(lua_State* thread, int depth) {
  ScriptContext& ctx = contextOf(thread);
  ctx.refusedThread = thread;
  ctx.refusedDepth = depth;
}

}  // namespace brevant::scripting
