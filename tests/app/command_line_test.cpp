/*
 * Checks how the program's arguments become a configuration, or a text and an exit status, and
 * checks the option parser and the text quoting beneath. Most tests are tables: the arguments go
 * through parseCommandLine, and the outcome is compared with a default Config changed by the case,
 * or with an error line followed by the full usage listing. Service options and the version text
 * are held apart from the Config. The last tests use FlagSet, parseInteger and quoteText directly
 * for the finer rules of layout, numbers and escapes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/flag_set.h"
#include "base/quoted_text.h"

namespace brevant {
namespace {

// The whole listing is compared byte for byte, with the options sorted by name. Some help texts
// name a default themselves, and the parser adds its own after it, which is why "-fbuser" shows
// two. Nothing is added for an empty string or a switch that is off, as "-bind" and "-https" show.
const char* const kUsage =
    "Usage of ./brevant:\n"
    "  -access-log string\n"
    "    \tFile del log degli accessi (Combined Log Format)\n"
    "  -auto-cert\n"
    "    \tGenera certificati self-signed (default true)\n"
    "  -bind string\n"
    "    \tIndirizzo IP di ascolto (default: tutte le interfacce)\n"
    "  -cert string\n"
    "    \tCertificato HTTPS (default \"cert.pem\")\n"
    "  -dir string\n"
    "    \tDirectory base dei Folium (default \".\")\n"
    "  -fbpass string\n"
    "    \tPassword Firebird (default: quillwork) (default \"quillwork\")\n"
    "  -fbuser string\n"
    "    \tUtente Firebird (default: SYSDBA) (default \"SYSDBA\")\n"
    "  -firebird\n"
    "    \tAbilita supporto Firebird (localhost:3050)\n"
    "  -https\n"
    "    \tAbilita HTTPS\n"
    "  -key string\n"
    "    \tChiave HTTPS (default \"key.pem\")\n"
    "  -max-upload int\n"
    "    \tMax upload (MB) (default 10)\n"
    "  -port string\n"
    "    \tPorta (default 80 per HTTP, 443 se --https) (default \"80\")\n"
    "  -read-timeout int\n"
    "    \tTimeout lettura (secondi) (default 15)\n"
    "  -version\n"
    "    \tMostra la versione ed esce\n"
    "  -write-timeout int\n"
    "    \tTimeout scrittura (secondi) (default 30)\n";

// Compares field by field, so that a failure names the field. A field added to Config goes
// unchecked until it is listed here.
void expectSameConfig(const Config& want, const Config& got) {
  EXPECT_EQ(want.BaseDir, got.BaseDir);
  EXPECT_EQ(want.Port, got.Port);
  EXPECT_EQ(want.FbHost, got.FbHost);
  EXPECT_EQ(want.FbUser, got.FbUser);
  EXPECT_EQ(want.FbPass, got.FbPass);
  EXPECT_EQ(want.FbEnabled, got.FbEnabled);
  EXPECT_EQ(want.ReadTimeout, got.ReadTimeout);
  EXPECT_EQ(want.WriteTimeout, got.WriteTimeout);
  EXPECT_EQ(want.MaxUploadSize, got.MaxUploadSize);
  EXPECT_EQ(want.CertFile, got.CertFile);
  EXPECT_EQ(want.KeyFile, got.KeyFile);
  EXPECT_EQ(want.UseHTTPS, got.UseHTTPS);
  EXPECT_EQ(want.AutoCert, got.AutoCert);
}

// The brackets make empty arguments visible in a trace: "-dir" followed by an empty word gives
// "[-dir] [] ".
std::string describe(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "] ";
  return out;
}

TEST(CommandLine, NoArgumentsGiveTheDefaults) {
  CommandLineResult r = parseCommandLine("./brevant", {});
  ASSERT_TRUE(r.ok);
  const Config& c = r.config;
  EXPECT_EQ(c.BaseDir, ".");
  EXPECT_EQ(c.Port, "80");
  EXPECT_FALSE(c.UseHTTPS);
  // Timeouts are given in seconds and kept in nanoseconds, so 15 becomes 15,000,000,000.
  EXPECT_EQ(c.ReadTimeout, 15'000'000'000);
  EXPECT_EQ(c.WriteTimeout, 30'000'000'000);
  // Given in units of 1,048,576 bytes: 10 of them make 10,485,760.
  EXPECT_EQ(c.MaxUploadSize, 10'485'760);
  EXPECT_EQ(c.CertFile, "cert.pem");
  EXPECT_EQ(c.KeyFile, "key.pem");
  EXPECT_TRUE(c.AutoCert);
  EXPECT_FALSE(c.FbEnabled);
  // The host stays empty as long as the Firebird switch is off.
  EXPECT_EQ(c.FbHost, "");
  EXPECT_EQ(c.FbUser, "SYSDBA");
  EXPECT_EQ(c.FbPass, "quillwork");
}

// `expect` edits a default Config, so a case states only what differs. This works because a
// default Config equals what parsing no arguments gives.
struct AcceptedCase {
  std::vector<std::string> args;
  std::function<void(Config&)> expect;  // changes to the default record
};

// Options are read from left to right and the last value wins, so "-https -https=False" leaves the
// port at 80. With HTTPS on, a final port of exactly "80" becomes "443", even when it was typed;
// "080" is another text and stays. In "-https false -port 9" the word "false" is no option, so
// parsing ends there, HTTPS stays on and the 9 is not seen.
TEST(CommandLine, AcceptedArgumentsFillTheRecord) {
  // Numbers follow their prefix, so "010" is octal and means 8 seconds. The largest upload value
  // is (2^63 - 1) times 2^20, which is -2^20 when reduced to 64 bits, the negative size expected
  // here.
  const AcceptedCase cases[] = {
      // Option syntax: one or two dashes, "=" or the next word.
      {{"-port", "8080"}, [](Config& c) { c.Port = "8080"; }},
      {{"--port", "8080"}, [](Config& c) { c.Port = "8080"; }},
      {{"-port=8080"}, [](Config& c) { c.Port = "8080"; }},
      {{"--port=8080"}, [](Config& c) { c.Port = "8080"; }},
      {{"-port=8080", "-port=9090"}, [](Config& c) { c.Port = "9090"; }},
      {{"-dir", "-x"}, [](Config& c) { c.BaseDir = "-x"; }},  // the next word is the value, dash or not
      {{"-dir="}, [](Config& c) { c.BaseDir = ""; }},
      {{"-dir", ""}, [](Config& c) { c.BaseDir = ""; }},
      {{"-dir=a=b"}, [](Config& c) { c.BaseDir = "a=b"; }},  // split at the first "="
      {{"-cert", "/x/c.pem", "-key", "k.pem"}, [](Config& c) { c.CertFile = "/x/c.pem", c.KeyFile = "k.pem"; }},
      // The HTTPS port rule looks at the final text only.
      {{"-https"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      {{"-https", "-port", "80"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      {{"-port", "80", "-https"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      {{"-https", "-port", "8443"}, [](Config& c) { c.UseHTTPS = true, c.Port = "8443"; }},
      {{"-https", "-port", "080"}, [](Config& c) { c.UseHTTPS = true, c.Port = "080"; }},
      {{"-port", "443"}, [](Config& c) { c.Port = "443"; }},
      // Booleans take a value only after "=".
      {{"-https=true"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      {{"-https=T"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      {{"-https=1"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      {{"-https=TRUE"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      {{"-https=True"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      {{"-https", "-https=False"}, [](Config&) {}},
      {{"-auto-cert=0"}, [](Config& c) { c.AutoCert = false; }},
      {{"-auto-cert=f"}, [](Config& c) { c.AutoCert = false; }},
      {{"-auto-cert=F"}, [](Config& c) { c.AutoCert = false; }},
      {{"-auto-cert=false"}, [](Config& c) { c.AutoCert = false; }},
      {{"-auto-cert=FALSE"}, [](Config& c) { c.AutoCert = false; }},
      {{"-https", "false", "-port", "9"}, [](Config& c) { c.UseHTTPS = true, c.Port = "443"; }},
      // Firebird: the host follows the switch only.
      {{"-firebird"}, [](Config& c) { c.FbEnabled = true, c.FbHost = "localhost:3050"; }},
      {{"-fbuser", "u", "-fbpass", "p"}, [](Config& c) { c.FbUser = "u", c.FbPass = "p"; }},
      {{"-fbpass", ""}, [](Config& c) { c.FbPass = ""; }},
      // Integers: bases, underscores, signs, no range test on the record.
      {{"-read-timeout", "010"}, [](Config& c) { c.ReadTimeout = 8'000'000'000; }},
      {{"-read-timeout", "0x10"}, [](Config& c) { c.ReadTimeout = 16'000'000'000; }},
      {{"-read-timeout=1_0"}, [](Config& c) { c.ReadTimeout = 10'000'000'000; }},
      {{"-read-timeout", "0"}, [](Config& c) { c.ReadTimeout = 0; }},
      {{"-read-timeout", "-3"}, [](Config& c) { c.ReadTimeout = -3'000'000'000; }},
      {{"-write-timeout", "+0b11"}, [](Config& c) { c.WriteTimeout = 3'000'000'000; }},
      {{"-max-upload", "0"}, [](Config& c) { c.MaxUploadSize = 0; }},
      {{"-max-upload", "-5"}, [](Config& c) { c.MaxUploadSize = -5'242'880; }},
      {{"-max-upload", "1_024"}, [](Config& c) { c.MaxUploadSize = int64_t{1} << 30; }},
      // Too large to multiply: wraps around instead of failing (no range test on the product).
      {{"-max-upload", "0x7fffffffffffffff"}, [](Config& c) { c.MaxUploadSize = -(int64_t{1} << 20); }},
      // Where parsing stops; what follows is ignored.
      {{"serve", "-port", "1"}, [](Config&) {}},
      {{"-", "-port", "1"}, [](Config&) {}},
      {{"--", "-port", "1"}, [](Config&) {}},
      {{"-port", "1", "--", "-bogus"}, [](Config& c) { c.Port = "1"; }},
      {{"-port", "1", "extra", "-h"}, [](Config& c) { c.Port = "1"; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(describe(tc.args));
    CommandLineResult r = parseCommandLine("./brevant", tc.args);
    // An ASSERT ends the whole test, so the cases after a refused one do not run; the trace and
    // the output show which one it was.
    ASSERT_TRUE(r.ok) << r.output;
    // A fresh record for each case, so that changes do not carry over to the next one.
    Config want;
    tc.expect(want);
    expectSameConfig(want, r.config);
  }
}

// Covers whatever ends in a usage listing: help with status 0 and errors with status 2.
struct RefusedCase {
  std::vector<std::string> args;
  int status;
  std::string firstLine;  // "" for help: the usage listing only
};

// The first problem or help request ends the parsing, so "-h -bogus" gives help and no complaint
// about "-bogus". An unknown option is named with one dash and without its value, "--nope=3" as
// "-nope", while a syntax error repeats the whole word.
TEST(CommandLine, RefusedArgumentsGiveTheLineTheUsageAndTheStatus) {
  // Values are shown quoted and escaped, so a newline in one cannot break the error line. Numbers
  // one past either end of 64 bits are reported as out of range and not as a parse error, and
  // switches have a wording of their own.
  const RefusedCase cases[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-h=1"}, 0, ""},
      {{"--help=no"}, 0, ""},
      {{"-port", "1", "-h", "-bogus"}, 0, ""},
      {{"-Port", "8080"}, 2, "flag provided but not defined: -Port"},
      {{"--nope=3"}, 2, "flag provided but not defined: -nope"},
      {{"-H"}, 2, "flag provided but not defined: -H"},
      {{"---port", "1"}, 2, "bad flag syntax: ---port"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"--=x"}, 2, "bad flag syntax: --=x"},
      {{"-port"}, 2, "flag needs an argument: -port"},
      {{"-https", "--read-timeout"}, 2, "flag needs an argument: -read-timeout"},
      {{"-read-timeout", "abc"}, 2, "invalid value \"abc\" for flag -read-timeout: parse error"},
      {{"-read-timeout="}, 2, "invalid value \"\" for flag -read-timeout: parse error"},
      {{"-max-upload", "1.5"}, 2, "invalid value \"1.5\" for flag -max-upload: parse error"},
      {{"-max-upload", "a\"b\\\n"}, 2, "invalid value \"a\\\"b\\\\\\n\" for flag -max-upload: parse error"},
      {{"-write-timeout", "9223372036854775808"}, 2,
       "invalid value \"9223372036854775808\" for flag -write-timeout: value out of range"},
      {{"-write-timeout", "-0x8000000000000001"}, 2,
       "invalid value \"-0x8000000000000001\" for flag -write-timeout: value out of range"},
      {{"-https=maybe"}, 2, "invalid boolean value \"maybe\" for -https: parse error"},
      {{"-https="}, 2, "invalid boolean value \"\" for -https: parse error"},
      {{"-firebird=yes"}, 2, "invalid boolean value \"yes\" for -firebird: parse error"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(describe(tc.args));
    CommandLineResult r = parseCommandLine("./brevant", tc.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.exitStatus, tc.status);
    // Help gives the listing alone; an error puts its line and a newline in front of it.
    std::string want = tc.firstLine.empty() ? kUsage : tc.firstLine + "\n" + kUsage;
    EXPECT_EQ(r.output, want);
  }
}

// `want` lists the access log file first and the bind address second.
struct ServiceCase {
  std::vector<std::string> args;
  ServiceSettings want;
};

// These two settings arrive in `service`. The address is taken over as typed, so a text that is no
// address still parses.
TEST(CommandLine, ServiceOptionsStayOutOfTheRecord) {
  const ServiceCase cases[] = {
      {{}, {"", ""}},
      {{"-access-log", "/var/log/brevant/access.log"}, {"/var/log/brevant/access.log", ""}},
      {{"--bind=::1", "-access-log=a.log"}, {"a.log", "::1"}},
      {{"-bind", "127.0.0.1"}, {"", "127.0.0.1"}},
      {{"-bind", "not an address"}, {"", "not an address"}},  // checked at start-up, not here
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(describe(tc.args));
    CommandLineResult r = parseCommandLine("./brevant", tc.args);
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.service.accessLogFile, tc.want.accessLogFile);
    EXPECT_EQ(r.service.bindAddress, tc.want.bindAddress);
    // A default Config is expected here, which shows that the service options left no trace in it.
    expectSameConfig(Config(), r.config);
  }
}

// The version request is not `ok` although its status is 0: `ok` tells the caller to start the
// server, not that the arguments were right. The text comes in `standardOutput`, apart from the
// usage and error text in `output`.
TEST(CommandLine, VersionGoesToStandardOutputAndEnds) {
  // The second case has another option after the switch, which must not change the result.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-version"},
                                               std::vector<std::string>{"--version=true", "-port", "1"}}) {
    SCOPED_TRACE(describe(args));
    CommandLineResult r = parseCommandLine("./brevant", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.standardOutput, "brevant 1.0.0\n");
    EXPECT_EQ(r.output, "");
  }
  // Help and command-line errors come first, as for any option.
  CommandLineResult help = parseCommandLine("./brevant", {"-version", "-h"});
  // The version text is produced only after the arguments have been read to their end, so a later
  // "-h" or unknown option takes its place.
  EXPECT_EQ(help.standardOutput, "");
  EXPECT_EQ(help.output, kUsage);
  CommandLineResult wrong = parseCommandLine("./brevant", {"-version", "-nope"});
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_EQ(wrong.standardOutput, "");
  // -version=false starts the server as usual.
  EXPECT_TRUE(parseCommandLine("./brevant", {"-version=false"}).ok);
}

// The name is used with its path, as it was given; only the first line is compared, the rest of
// the listing does not depend on it.
TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
  CommandLineResult r = parseCommandLine("/opt/bin/brevant", {"-help"});
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "Usage of /opt/bin/brevant:");
}

// The options are added as v, name, n and listed as n, name, v. A switch with a one-letter name is
// short enough for its help to follow after a tab; "-n int" has a value type and takes a second
// line.
TEST(FlagSet, OneLetterSwitchKeepsItsHelpOnTheSameLine) {
  bool verbose = false;
  // The variable's value at registration is the default that is shown, and its tab appears
  // escaped. The false and zero defaults of the other two are left out.
  std::string name = "a\tb";
  int64_t zero = 0;
  FlagSet flags("prog");
  flags.addBool("v", &verbose, "Verbose");
  flags.addString("name", &name, "Name");
  flags.addInt("n", &zero, "Count");
  EXPECT_EQ(flags.usage(),
            "Usage of prog:\n"
            "  -n int\n    \tCount\n"
            "  -name string\n    \tName (default \"a\\tb\")\n"
            "  -v\tVerbose\n");
}

// `value` counts only when `error` is None.
struct IntegerCase {
  const char* text;
  IntegerError error;
  int64_t value;
};

// A leading 0 selects octal, so "08" fails on its second digit, while 0x, 0o and 0b need at least
// one digit after them. An underscore may stand between digits or right after a prefix: "0x_1f"
// and "0_7" pass, "_1", "1_" and "1__0" do not. The sign counts for the range, so
// 9223372036854775808 is accepted with a minus and out of range without one.
TEST(FlagSet, IntegerSyntax) {
  constexpr int64_t kMax = INT64_MAX;
  constexpr int64_t kMin = INT64_MIN;
  const IntegerCase cases[] = {
      {"0", IntegerError::None, 0},
      {"00", IntegerError::None, 0},
      {"42", IntegerError::None, 42},
      {"+42", IntegerError::None, 42},
      {"-42", IntegerError::None, -42},
      {"010", IntegerError::None, 8},
      {"0o17", IntegerError::None, 15},
      {"0O7", IntegerError::None, 7},
      {"0x1f", IntegerError::None, 31},
      {"0X1F", IntegerError::None, 31},
      {"-0x10", IntegerError::None, -16},
      {"0b101", IntegerError::None, 5},
      {"0B1", IntegerError::None, 1},
      {"1_000", IntegerError::None, 1000},
      {"1_0_0", IntegerError::None, 100},
      {"0x_1f", IntegerError::None, 31},
      {"0_7", IntegerError::None, 7},
      {"-0b_1", IntegerError::None, -1},
      {"9223372036854775807", IntegerError::None, kMax},
      {"-9223372036854775808", IntegerError::None, kMin},
      {"-0x8000000000000000", IntegerError::None, kMin},
      {"9223372036854775808", IntegerError::Range, 0},
      {"-9223372036854775809", IntegerError::Range, 0},
      {"0x8000000000000000", IntegerError::Range, 0},
      {"18446744073709551616", IntegerError::Range, 0},
      {"99999999999999999999x", IntegerError::Range, 0},  // the overflow is met before the bad byte
      {"", IntegerError::Syntax, 0},
      {"-", IntegerError::Syntax, 0},
      {"+", IntegerError::Syntax, 0},
      {"+-1", IntegerError::Syntax, 0},
      {"--1", IntegerError::Syntax, 0},
      {" 1", IntegerError::Syntax, 0},
      {"1 ", IntegerError::Syntax, 0},
      {"abc", IntegerError::Syntax, 0},
      {"1.5", IntegerError::Syntax, 0},
      {"1e3", IntegerError::Syntax, 0},
      {"08", IntegerError::Syntax, 0},
      {"0b2", IntegerError::Syntax, 0},
      {"0x", IntegerError::Syntax, 0},
      {"0b", IntegerError::Syntax, 0},
      {"0xg", IntegerError::Syntax, 0},
      {"1__0", IntegerError::Syntax, 0},
      {"_1", IntegerError::Syntax, 0},
      {"1_", IntegerError::Syntax, 0},
      {"0x__1", IntegerError::Syntax, 0},
      {"1_000_", IntegerError::Syntax, 0},
      {"\xd9\xa1", IntegerError::Syntax, 0},  // a non-ASCII digit
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    // A start value that no case expects as its result, so the check below can tell that a failed
    // parse left the variable alone.
    int64_t value = 12345;
    EXPECT_EQ(parseInteger(tc.text, value), tc.error);
    EXPECT_EQ(value, tc.error == IntegerError::None ? tc.value : 12345);
  }
}

TEST(QuotedText, EscapesWhatIsNotPrintable) {
  // The texts are std::string because one of them begins with a zero byte; it is built with an
  // explicit length of 4, since a plain literal would end at that byte and come out empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"caffè €", "\"caffè €\""},
      {"\xc2\xa0", "\"\\u00a0\""},                 // no-break space: a space, not printable
      {"\xc2\xad", "\"\\u00ad\""},                 // soft hyphen: a format character
      {"\xe2\x80\x8b", "\"\\u200b\""},             // zero-width space
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji: a symbol
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},     // language tag: a format character
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},        // a real replacement character stays
      {"\xff", "\"\\xff\""},
      {"a\xe2\x82", "\"a\\xe2\\x82\""},            // cut-off sequence
      {"\xc0\x80", "\"\\xc0\\x80\""},              // overlong form
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},     // surrogate
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
  };
  for (const auto& [text, quoted] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(quoteText(text), quoted);
  }
}

}  // namespace
}  // namespace brevant
