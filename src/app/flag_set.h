// A command-line option parser: options written with one or two dashes, values after "=" or in the
// next word (never for boolean options), parsing that stops at the first non-option, a lone "-" or
// "--", and a usage listing sorted by option name. It reports outcomes as values; the caller decides
// what to print and how to exit. Used once on the main thread at start-up; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevant {

// Why an integer text was refused.
enum class IntegerError { None, Syntax, Range };

// Parses a signed 64-bit integer: optional "+" or "-", then decimal digits, or a base prefix 0x/0X
// (16), 0o/0O or a bare leading 0 (8), 0b/0B (2); single underscores may separate digits and follow a
// prefix. Stores the value in `value` only on success.
IntegerError parseInteger(std::string_view text, int64_t& value);

class FlagSet {
 public:
  enum class Status { Parsed, Help, Failed };

  // `message` is what goes to standard error: empty when parsing succeeded, the usage listing for a
  // help request, the error line followed by the usage listing for a failure.
  struct Outcome {
    Status status = Status::Parsed;
    std::string message;
  };

  // `programName` is the word the program was invoked by; it appears in the usage listing.
  explicit FlagSet(std::string programName) : programName_(std::move(programName)) {}

  // Declares options. `target` already holds the option's default (the usage listing shows it) and
  // receives the parsed value; it must outlive the FlagSet. Names are case-sensitive and unique.
  void addString(std::string name, std::string* target, std::string help);
  void addBool(std::string name, bool* target, std::string help);
  void addInt(std::string name, int64_t* target, std::string help);

  // Parses `args` (the words after the program name). The last occurrence of an option wins.
  Outcome parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and two lines per option, ordered by name.
  std::string usage() const;

 private:
  enum class Kind { String, Bool, Int };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string help;
    std::string defaultText;  // the default as the usage listing shows it
  };

  // What parsing one word did.
  enum class Step { Consumed, Stop, Help, Failed };

  Step parseOne(const std::vector<std::string>& args, size_t& index, std::string& errorLine);
  Step setValue(const Flag& flag, std::string_view value, bool hasValue, const std::vector<std::string>& args,
                size_t& index, std::string& errorLine);
  const Flag* find(std::string_view name) const;

  std::string programName_;
  std::vector<Flag> flags_;
};

}  // namespace brevant
