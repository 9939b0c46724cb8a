/*
 * Runs parseFirebirdSettings on connection paths, with options after a "?", and checks the
 * settings it returns. Most tests go through one helper that fixes the user, password and host, so
 * only the path varies; the last test calls the parser itself to vary the host. Accepted input is
 * judged by the fields and by the strings built from them, such as the plugin list and the attach
 * target. Refused input must give both an empty result and an error text.
 */
#include "db/firebird/connection_settings.h"

#include <gtest/gtest.h>

#include <optional>

namespace brevant {
namespace {

// The parser's error text is handed on whether or not parsing worked, so a caller must look at the
// result to learn which it was.
std::optional<FirebirdSettings> parse(const std::string& path, std::string* errorOut = nullptr) {
  std::string error;
  auto settings = parseFirebirdSettings("SYSDBA", "secret", "localhost:3050", path, error);
  if (errorOut) *errorOut = error;
  return settings;
}

TEST(FirebirdSettingsTest, DatabaseNameSentToTheServer) {
  struct Case {
    std::string path;
    std::string database;
  };
  // The path is cut at "?" or "#" before percent escapes are decoded; otherwise an escaped "?"
  // would end the name. The search for a slash comes after decoding, so "name%2Fpart" is rooted
  // like any other path. A name without a slash is left alone, and so is one that starts with a
  // drive letter.
  const Case cases[] = {
      {"employee", "employee"},                                 // alias: unchanged
      {"var/db/shop.fdb", "/var/db/shop.fdb"},                   // rooted
      {"/var/db/shop.fdb", "//var/db/shop.fdb"},                 // a slash is put in front all the same
      {"C:\\data\\shop.fdb", "C:/data/shop.fdb"},                // drive path: unchanged
      {"C:/data/shop.fdb", "C:/data/shop.fdb"},
      {"data\\shop.fdb", "/data/shop.fdb"},                     // backslashes become slashes first
      {"var/db/my%20shop.fdb", "/var/db/my shop.fdb"},          // percent escapes decoded
      {"var/db/a+b.fdb", "/var/db/a+b.fdb"},                    // "+" is no blank in a path
      {"var/db/odd%3Fname%23x.fdb", "/var/db/odd?name#x.fdb"},  // escaped "?" and "#" stay in the name
      {"var/db/shop.fdb?role=READER", "/var/db/shop.fdb"},      // options are no part of the name
      {"var/db/shop.fdb#fragment?role=X", "/var/db/shop.fdb"},  // "#" ends the path
      {"employee?", "employee"},
      {"name%2Fpart", "/name/part"},                            // a decoded slash counts
      {"", ""},
      {"caf\xc3\xa9.fdb", "caf\xc3\xa9.fdb"},                   // bytes beyond ASCII pass unchanged
      {"bad\xff.fdb", "bad\xff.fdb"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto settings = parse(c.path, &error);
    // Must stop the test here, because the lines below dereference the optional.
    ASSERT_TRUE(settings) << c.path << ": " << error;
    EXPECT_EQ(settings->database, c.database) << c.path;
    EXPECT_EQ(settings->user, "SYSDBA");
    EXPECT_EQ(settings->password, "secret");
  }
}

TEST(FirebirdSettingsTest, OptionsAndTheirDefaults) {
  auto defaults = parse("employee");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->authPlugin, "Srp256");
  EXPECT_EQ(defaults->authPluginList(), "Srp256,Srp,Legacy_Auth");
  EXPECT_EQ(defaults->charset, "UTF8");
  EXPECT_FALSE(defaults->columnNameToLower);
  EXPECT_EQ(defaults->role, "");
  EXPECT_EQ(defaults->timezone, "");
  EXPECT_TRUE(defaults->wireCrypt);

  auto set = parse(
      "employee?auth_plugin_name=Legacy_Auth&charset=WIN1252&column_name_to_lower=true&role=READER"
      "&timezone=Europe%2FRome&wire_crypt=0");
  ASSERT_TRUE(set);
  // The chosen plugin moves to the front and the other two stay behind it in their usual order, so
  // choosing one still leaves the rest as fallbacks.
  EXPECT_EQ(set->authPluginList(), "Legacy_Auth,Srp256,Srp");
  EXPECT_EQ(set->charset, "WIN1252");
  EXPECT_TRUE(set->columnNameToLower);
  EXPECT_EQ(set->role, "READER");
  EXPECT_EQ(set->timezone, "Europe/Rome");
  EXPECT_FALSE(set->wireCrypt);

  struct Case {
    std::string query;
    std::string role;
  };
  // The role takes free text, so it shows how pairs are split and decoded. A bad escape here only
  // drops its own pair, while in the path it makes the whole parse fail. An empty first value
  // still counts as the first: with "role=&role=B" the B is not used.
  const Case roles[] = {
      {"role=A&role=B", "A"},          // the first value of a repeated name counts
      {"role=My+Role", "My Role"},     // "+" is a blank in the options
      {"role=%41", "A"},
      {"role=bad%zz&role=B", "B"},      // a pair with a bad escape is skipped
      {"role=x;y&role=B", "B"},         // so is a pair holding ";"
      {"role=&role=B", ""},            // an empty value keeps the default
      {"unknown=1&role=R", "R"},        // unknown names are ignored
      {"&&role=R&", "R"},
  };
  for (const Case& c : roles) {
    auto settings = parse("employee?" + c.query);
    ASSERT_TRUE(settings) << c.query;
    EXPECT_EQ(settings->role, c.role) << c.query;
  }
}

TEST(FirebirdSettingsTest, BooleanOptionsAcceptTheUsualSpellings) {
  // The two options have opposite defaults, false for lower-case names and true for encryption.
  // Giving both the same spelling means that a spelling that was ignored would fail one of the two
  // checks, here and in the loop below.
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto settings = parse(std::string("db?column_name_to_lower=") + yes + "&wire_crypt=" + yes);
    ASSERT_TRUE(settings) << yes;
    EXPECT_TRUE(settings->columnNameToLower) << yes;
    EXPECT_TRUE(settings->wireCrypt) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto settings = parse(std::string("db?column_name_to_lower=") + no + "&wire_crypt=" + no);
    ASSERT_TRUE(settings) << no;
    EXPECT_FALSE(settings->columnNameToLower) << no;
    EXPECT_FALSE(settings->wireCrypt) << no;
  }
}

TEST(FirebirdSettingsTest, MalformedPathsAndOptionValuesAreRefused) {
  // These cover broken or cut-off escapes, control characters, a zero byte that appears only after
  // decoding, and option values outside the accepted sets. Plugin names are case-sensitive:
  // "srp256" is refused although "Srp256" is the default.
  for (const char* path : {"var/db/bad%zz.fdb", "var/db/bad%2.fdb", "trailing%", "line\nbreak", "tab\there",
                           "del\x7f", "shop.fdb%00.other", "db?wire_crypt=yes", "db?column_name_to_lower=2",
                           "db?auth_plugin_name=Kerberos", "db?auth_plugin_name=srp256"}) {
    std::string error;
    EXPECT_FALSE(parse(path, &error)) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

TEST(FirebirdSettingsTest, HostAndPortBecomeTheAttachTarget) {
  struct Case {
    std::string host;
    std::string target;
  };
  // The target is host, slash, port, colon and database name. A missing port becomes 3050. The
  // colons in a bare "::1" must not be taken for a port separator, so that address gets brackets.
  const Case cases[] = {
      {"localhost:3050", "localhost/3050:/var/x.fdb"},
      {"localhost", "localhost/3050:/var/x.fdb"},
      {"127.0.0.1:3051", "127.0.0.1/3051:/var/x.fdb"},
      {"[::1]:3050", "[::1]/3050:/var/x.fdb"},
      {"::1", "[::1]/3050:/var/x.fdb"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto settings = parseFirebirdSettings("u", "p", c.host, "var/x.fdb", error);
    ASSERT_TRUE(settings) << c.host;
    EXPECT_EQ(settings->attachTarget(), c.target) << c.host;
  }
}

}  // namespace
}  // namespace brevant
