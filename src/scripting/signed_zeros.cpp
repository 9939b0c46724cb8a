#include "scripting/signed_zeros.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brevant::scripting {
namespace {

// ---- compiled chunks ------------------------------------------------------------------------------

int appendBytes(lua_State*, const void* data, size_t size, void* target) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
  return 0;
}

// Reads the functions of a dump in the layout this interpreter writes (a 12-byte header telling the
// sizes of int, size_t, instructions and numbers; then the main function with its constants and
// nested functions). Any surprise ends the reading with a failure.
class DumpReader {
 public:
  explicit DumpReader(std::string_view dump) : dump_(dump) {}

  // Whether some function of the dump holds the constant -0; false also when the dump is not
  // understood.
  bool findsNegativeZero() {
    if (!readHeader()) return false;
    return function() && negativeZero_;
  }

 private:
  bool readHeader() {
    constexpr size_t kHeaderSize = 12;
    if (dump_.size() < kHeaderSize || dump_.substr(0, 4) != "\x1bLua") return false;
    intSize_ = static_cast<unsigned char>(dump_[7]);
    bool layoutKnown = dump_[6] == 1 && intSize_ == sizeof(int32_t) && dump_[8] == sizeof(uint64_t) &&
                       dump_[9] == 4 && dump_[10] == sizeof(double) && dump_[11] == 0;
    at_ = kHeaderSize;
    return layoutKnown;
  }

  bool skip(uint64_t bytes) {
    if (bytes > dump_.size() - at_) return false;
    at_ += bytes;
    return true;
  }

  bool count(uint64_t& value) {
    int32_t n = 0;
    if (dump_.size() - at_ < sizeof n) return false;
    std::memcpy(&n, dump_.data() + at_, sizeof n);
    at_ += sizeof n;
    value = static_cast<uint64_t>(n < 0 ? 0 : n);
    return n >= 0;
  }

  bool string() {
    uint64_t size = 0;
    if (dump_.size() - at_ < sizeof size) return false;
    std::memcpy(&size, dump_.data() + at_, sizeof size);
    at_ += sizeof size;
    return skip(size);
  }

  bool number() {
    double value = 0;
    if (dump_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, dump_.data() + at_, sizeof value);
    at_ += sizeof value;
    if (value == 0 && std::signbit(value)) negativeZero_ = true;
    return true;
  }

  bool constants() {
    uint64_t n = 0;
    if (!count(n)) return false;
    for (uint64_t i = 0; i < n; ++i) {
      if (at_ >= dump_.size()) return false;
      int type = static_cast<unsigned char>(dump_[at_++]);
      bool read = type == LUA_TNIL || (type == LUA_TBOOLEAN && skip(1)) || (type == LUA_TNUMBER && number()) ||
                  (type == LUA_TSTRING && string());
      if (!read) return false;
    }
    return true;
  }

  bool function() {
    if (++depth_ > kMaxDepth) return false;
    uint64_t n = 0;
    // Source, line defined, last line defined, four one-byte counts, then the instructions.
    bool read = string() && skip(2 * intSize_ + 4) && count(n) && skip(4 * n) && constants() && count(n);
    for (uint64_t i = 0; read && i < n; ++i) read = function();
    // Debug information: line numbers, locals (name and two ints), upvalue names.
    read = read && count(n) && skip(intSize_ * n) && count(n);
    for (uint64_t i = 0; read && i < n; ++i) read = string() && skip(2 * intSize_);
    read = read && count(n);
    for (uint64_t i = 0; read && i < n; ++i) read = string();
    --depth_;
    return read;
  }

  // Functions nest no deeper than the parser's own limit on nested syntax levels allows.
  static constexpr int kMaxDepth = 250;

  std::string_view dump_;
  size_t at_ = 0;
  size_t intSize_ = 0;
  int depth_ = 0;
  bool negativeZero_ = false;
};

// ---- source text ----------------------------------------------------------------------------------

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The numerals of a chunk and what follows each, found the way the interpreter's scanner reads them.
class NumeralScanner {
 public:
  explicit NumeralScanner(std::string_view source) : src_(source) {}

  struct Numeral {
    size_t start;
    size_t end;
    bool beforePower;  // the next token is "^"
  };

  std::vector<Numeral> zeros() {
    std::vector<Numeral> found;
    bool lastWasZero = false;  // the last zero found waits to learn its next token
    while (true) {
      skipBlanksAndComments();
      if (at_ >= src_.size()) break;
      size_t start = at_;
      bool numeral = readToken();
      if (lastWasZero) found.back().beforePower = src_[start] == '^';
      lastWasZero = numeral && isZero(src_.substr(start, at_ - start));
      if (lastWasZero) found.push_back({start, at_, false});
    }
    return found;
  }

 private:
  char peek(size_t ahead = 0) const { return at_ + ahead < src_.size() ? src_[at_ + ahead] : '\0'; }

  void skipBlanksAndComments() {
    while (at_ < src_.size()) {
      if (std::isspace(static_cast<unsigned char>(src_[at_])) != 0) {
        ++at_;
      } else if (peek() == '-' && peek(1) == '-') {
        at_ += 2;
        if (!skipLongBracket()) {
          while (at_ < src_.size() && src_[at_] != '\n' && src_[at_] != '\r') ++at_;
        }
      } else {
        return;
      }
    }
  }

  // At "[" followed by "="s and "[": skips to the matching close and returns true.
  bool skipLongBracket() {
    if (peek() != '[') return false;
    size_t level = 0;
    while (peek(1 + level) == '=') ++level;
    if (peek(1 + level) != '[') return false;
    std::string close = "]" + std::string(level, '=') + "]";
    size_t end = src_.find(close, at_ + level + 2);
    at_ = end == std::string_view::npos ? src_.size() : end + close.size();
    return true;
  }

  void skipQuoted(char quote) {
    ++at_;
    while (at_ < src_.size() && src_[at_] != quote) at_ += src_[at_] == '\\' ? 2 : 1;
    ++at_;
  }

  void readNumeral() {
    while (isDigit(peek()) || peek() == '.') ++at_;
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
    }
    while (isNameChar(peek())) ++at_;
  }

  // Reads one token; true when it is a numeral.
  bool readToken() {
    char c = src_[at_];
    if (isDigit(c) || (c == '.' && isDigit(peek(1)))) {
      readNumeral();
      return true;
    }
    if (isNameChar(c)) {
      while (isNameChar(peek())) ++at_;
    } else if (c == '"' || c == '\'') {
      skipQuoted(c);
    } else if (!skipLongBracket()) {
      ++at_;
    }
    return false;
  }

  // The interpreter's reading of a numeral: strtod, then strtoul for what strtod leaves at an "x".
  static bool isZero(std::string_view text) {
    std::string numeral(text);
    char* end = nullptr;
    double value = std::strtod(numeral.c_str(), &end);
    if (end == numeral.c_str()) return false;
    if (*end == 'x' || *end == 'X') value = static_cast<double>(std::strtoul(numeral.c_str(), &end, 16));
    return *end == '\0' && value == 0;
  }

  std::string_view src_;
  size_t at_ = 0;
};

}  // namespace

namespace {

// `bytecode` receives the dump of the function on top of the stack.
bool dumpHoldsNegativeZero(lua_State* L, std::string& bytecode) {
  bytecode.clear();
  if (lua_dump(L, appendBytes, &bytecode) != 0) return false;
  return DumpReader(bytecode).findsNegativeZero();
}

}  // namespace

bool holdsNegativeZeroConstant(lua_State* L) {
  std::string bytecode;
  return dumpHoldsNegativeZero(L, bytecode);
}

std::string withRunTimeZeros(std::string_view source) {
  std::string text;
  text.reserve(source.size() + 16);
  size_t copied = 0;
  for (const NumeralScanner::Numeral& zero : NumeralScanner(source).zeros()) {
    text.append(source.substr(copied, zero.start - copied));
    text.append(zero.beforePower ? "(#\"\")" : "#\"\"");
    copied = zero.end;
  }
  text.append(source.substr(copied));
  return text;
}

void keepZerosApart(lua_State* L, std::string_view source, const char* loadName, std::string* bytecode) {
  std::string dumped;
  if (dumpHoldsNegativeZero(L, dumped)) {
    std::string rewritten = withRunTimeZeros(source);
    if (luaL_loadbuffer(L, rewritten.data(), rewritten.size(), loadName) == 0) {
      lua_remove(L, -2);
      dumped.clear();
      lua_dump(L, appendBytes, &dumped);
    } else {
      lua_pop(L, 1);  // keeps the function as the interpreter compiled it
    }
  }
  if (bytecode != nullptr) *bytecode = std::move(dumped);
}

int compileSource(lua_State* L, std::string_view source, const char* loadName, std::string* bytecode) {
  int status = luaL_loadbuffer(L, source.data(), source.size(), loadName);
  if (status == 0) keepZerosApart(L, source, loadName, bytecode);
  return status;
}

}  // namespace brevant::scripting
