/*
 * Reads the argument words in one pass and stores each value as soon as it is converted, so a
 * failure leaves the targets of earlier options already changed. parse repeats parseOne, which
 * splits a word and finds its option, and setValue converts the text and writes it through the
 * untyped pointer that Kind tells how to cast. They share one index: parseOne moves it past the
 * option word, setValue past a separate value word. Integer options go through parseInteger, which
 * takes off the sign and leaves base, digits and underscores to parseMagnitude.
 */
#include "app/flag_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/quoted_text.h"

namespace brevant {

namespace {

// Setting bit 0x20 lowers ASCII letters and leaves digits alone. It alters some other characters
// too, but none of them lands in a to z, so comparing the result with letters is sound.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores are only allowed between digits (a base prefix counts as a digit): never first, last
// or doubled. `text` is the number without its sign.
bool underscoresWellPlaced(std::string_view text) {
  char seen = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  bool hex = false;
  // Starting in the digit state lets an underscore follow the prefix, as in 0x_1F.
  if (text.size() >= 2 && text[0] == '0' && (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    i = 2;
    seen = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      seen = '0';
    } else if (c == '_') {
      // Refuses a leading underscore, as in _1, and a doubled one, as in 1__2.
      if (seen != '0') return false;
      seen = '_';
    } else {
      if (seen == '_') return false;
      seen = '!';
    }
  }
  return seen != '_';
}

// The magnitude of an unsigned number with base detection. Overflow past 64 bits is reported as soon
// as it happens, before later characters are looked at.
IntegerError parseMagnitude(std::string_view text, uint64_t& magnitude) {
  if (text.empty()) return IntegerError::Syntax;
  std::string_view digits = text;
  unsigned base = 10;
  // A prefix counts only with something after it. "0x" alone is taken as octal and fails on the x,
  // "0" leaves no digits and gives 0, and "010" gives 8.
  if (digits[0] == '0') {
    if (digits.size() >= 3 && lower(digits[1]) == 'b') {
      base = 2, digits.remove_prefix(2);
    } else if (digits.size() >= 3 && lower(digits[1]) == 'o') {
      base = 8, digits.remove_prefix(2);
    } else if (digits.size() >= 3 && lower(digits[1]) == 'x') {
      base = 16, digits.remove_prefix(2);
    } else {
      base = 8, digits.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The smallest n whose product with the base no longer fits. For base 10 it is
  // 1844674407370955162, as ten times that is 18446744073709551620, above the maximum of
  // 18446744073709551615.
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : digits) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Letters up to z get 10 to 35, so the test against the base below refuses those too large:
      // in base 16, f is 15 and passes, g is 16 and fails.
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return IntegerError::Syntax;
    }
    if (d >= base) return IntegerError::Syntax;
    if (n >= cutoff) return IntegerError::Range;
    n *= base;
    uint64_t next = n + d;
    // The product may fit while the added digit wraps: 18446744073709551610 plus 6 becomes 0,
    // which is less than n.
    if (next < n) return IntegerError::Range;
    n = next;
  }
  // Checks the whole text, not digits, because the removed prefix matters to the placement rule.
  if (underscores && !underscoresWellPlaced(text)) return IntegerError::Syntax;
  magnitude = n;
  return IntegerError::None;
}

}  // namespace

// Only one sign is taken off: "+-5" fails on the second, and a lone "-" leaves an empty text that
// parseMagnitude refuses.
IntegerError parseInteger(std::string_view text, int64_t& value) {
  if (text.empty()) return IntegerError::Syntax;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  IntegerError error = parseMagnitude(text, magnitude);
  if (error != IntegerError::None) return error;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // The negative range reaches one further: 9223372036854775808 is refused, the same number with a
  // minus is accepted.
  if (!negative && magnitude >= kLimit) return IntegerError::Range;
  if (negative && magnitude > kLimit) return IntegerError::Range;
  // Two's complement negation keeps -2^63 representable.
  value = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
  return IntegerError::None;
}

// The default text is fixed here, before parsing can overwrite the target, so a usage listing
// after a failure still shows the default. Empty, false and zero defaults are not shown.
void FlagSet::addString(std::string name, std::string* target, std::string help) {
  std::string shown = target->empty() ? "" : fmt::format(" (default {})", quoteText(*target));
  flags_.push_back({std::move(name), Kind::String, target, std::move(help), std::move(shown)});
}

void FlagSet::addBool(std::string name, bool* target, std::string help) {
  std::string shown = *target ? " (default true)" : "";
  flags_.push_back({std::move(name), Kind::Bool, target, std::move(help), std::move(shown)});
}

void FlagSet::addInt(std::string name, int64_t* target, std::string help) {
  std::string shown = *target == 0 ? "" : fmt::format(" (default {})", *target);
  flags_.push_back({std::move(name), Kind::Int, target, std::move(help), std::move(shown)});
}

// The pointer refers into flags_, so declaring another option may invalidate it.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  size_t index = 0;
  std::string errorLine;
  while (true) {
    switch (parseOne(args, index, errorLine)) {
      case Step::Consumed:
        // Continues the while loop, which must end because a consumed step has moved the index by
        // at least one word.
        continue;
      case Step::Stop:
        return {Status::Parsed, ""};
      case Step::Help:
        return {Status::Help, usage()};
      case Step::Failed:
        return {Status::Failed, errorLine + "\n" + usage()};
    }
  }
}

FlagSet::Step FlagSet::parseOne(const std::vector<std::string>& args, size_t& index, std::string& errorLine) {
  if (index >= args.size()) return Step::Stop;
  const std::string& word = args[index];
  if (word.size() < 2 || word[0] != '-') return Step::Stop;
  size_t dashes = 1;
  if (word[1] == '-') {
    dashes = 2;
    if (word.size() == 2) {  // "--" ends the options and is consumed
      ++index;
      return Step::Stop;
    }
  }
  std::string_view name = std::string_view(word).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    errorLine = "bad flag syntax: " + word;
    return Step::Failed;
  }
  // Must come before setValue, which takes the word at index as the value.
  ++index;
  std::string_view value;
  bool hasValue = false;
  // Splits at the first "=", so the value may contain more of them. "-dir=" has an empty value,
  // which hasValue keeps apart from no value at all.
  if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  const Flag* flag = find(name);
  if (flag == nullptr) {
    // Asked only after the lookup, so a declared option called help or h takes precedence.
    if (name == "help" || name == "h") return Step::Help;
    errorLine = fmt::format("flag provided but not defined: -{}", name);
    return Step::Failed;
  }
  return setValue(*flag, value, hasValue, args, index, errorLine);
}

FlagSet::Step FlagSet::setValue(const Flag& flag, std::string_view value, bool hasValue,
                                const std::vector<std::string>& args, size_t& index, std::string& errorLine) {
  // A boolean never takes the next word: "-https false" switches it on, and parsing then stops at
  // "false".
  if (flag.kind == Kind::Bool) {
    bool* target = static_cast<bool*>(flag.target);
    if (!hasValue) {
      *target = true;
    } else if (value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" ||
               value == "True") {
      *target = true;
    } else if (value == "0" || value == "f" || value == "F" || value == "false" || value == "FALSE" ||
               value == "False") {
      *target = false;
    } else {
      errorLine = fmt::format("invalid boolean value {} for -{}: parse error", quoteText(value), flag.name);
      return Step::Failed;
    }
    return Step::Consumed;
  }
  if (!hasValue) {
    if (index >= args.size()) {
      errorLine = fmt::format("flag needs an argument: -{}", flag.name);
      return Step::Failed;
    }
    // The next word is taken even if it starts with a dash: "-dir -port" sets dir to "-port".
    value = args[index++];
  }
  if (flag.kind == Kind::String) {
    *static_cast<std::string*>(flag.target) = std::string(value);
    return Step::Consumed;
  }
  int64_t number = 0;
  // The target is written only on success; a refused number leaves it as it was.
  switch (parseInteger(value, number)) {
    case IntegerError::None:
      *static_cast<int64_t*>(flag.target) = number;
      return Step::Consumed;
    case IntegerError::Syntax:
      errorLine = fmt::format("invalid value {} for flag -{}: parse error", quoteText(value), flag.name);
      return Step::Failed;
    case IntegerError::Range:
      errorLine = fmt::format("invalid value {} for flag -{}: value out of range", quoteText(value), flag.name);
      return Step::Failed;
  }
  return Step::Failed;
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  // Sorts pointers, leaving flags_ itself in declaration order.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = fmt::format("Usage of {}:\n", programName_);
  for (const Flag* flag : sorted) {
    out += "  -" + flag->name;
    if (flag->kind == Kind::String) out += " string";
    if (flag->kind == Kind::Int) out += " int";
    // A one-letter switch fits its help on the same line; everything else gets an indented second line.
    bool shortSwitch = flag->kind == Kind::Bool && flag->name.size() == 1;
    out += shortSwitch ? "\t" : "\n    \t";
    out += flag->help + flag->defaultText + "\n";
  }
  return out;
}

}  // namespace brevant
