/*
 * Tables for the purely textual path functions: cleaning a file path, joining two parts, cleaning
 * a request path and joining that under a base directory. They differ in what they do with an
 * empty result, a trailing slash and a ".." that has nothing left to cancel.
 */
#include <gtest/gtest.h>

#include "base/path.h"

namespace brevant {
namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

// A ".." removes the name before it. In "../a/../../b" the first inner ".." cancels "a" and the
// next has no name to cancel, so it stays: "../../b". After a root slash such a step is dropped
// instead.
TEST(CleanPath, ResolvesLexically) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b/", "a/b"},
      {"a//b/./c", "a/b/c"},
      {"./a", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a/../../b", "../../b"},
      {"/../x", "/x"},
      {"/a/b/../../..", "/"},
      {"site/../other/./f", "other/f"},
      {"/abs/dir/", "/abs/dir"},
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "input: " << c.in;
}

// Two empty parts give an empty string, not the "." that cleanPath returns for empty input.
TEST(JoinPath, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(joinPath(joinPath(".", "folguide"), "cgi-bin/report.exe"), "folguide/cgi-bin/report.exe");
  EXPECT_EQ(joinPath("./site/", "folx"), "site/folx");
  EXPECT_EQ(joinPath(joinPath("/srv/www", "fol"), "a/b.exe"), "/srv/www/fol/a/b.exe");
  EXPECT_EQ(joinPath("../up", "folx"), "../up/folx");
  EXPECT_EQ(joinPath("", "folx"), "folx");
  EXPECT_EQ(joinPath("", ""), "");
  EXPECT_EQ(joinPath("/", "folx"), "/folx");
}

// The result starts with a slash, and a trailing one survives only if the input ended in it:
// "/a/b/../" gives "/a/" but "/a/b/.." gives "/a".
TEST(CleanRequestPath, ResolvesLexicallyAndKeepsTheTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"a", "/a"},
      {"a/", "/a/"},
      {"..", "/"},
      {"/index.html", "/index.html"},
      {"/a//b/./c/../d/", "/a/b/d/"},
      {"/../../x.lua", "/x.lua"},
      {"/cgi-bin/../tool.exe", "/tool.exe"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/./", "/"},
      {"/.", "/"},
      {"/a/./", "/a/"},
      {"/a/../../b/", "/b/"},
      {"/a/b/c/../../d", "/a/d"},
      {"///a///b///", "/a/b/"},
      {"/...", "/..."},
      {"/a/..b", "/a/..b"},
      {"/.hidden/./x", "/.hidden/x"},
      {"/a\\..\\b", "/a\\..\\b"},  // a backslash is an ordinary byte here
      {"/a\\b/../c", "/c"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(cleanRequestPath(in), out);
  }
}

// Steps up in the path count against the base: "a/b" with "/../../../x" uses two of them on "b"
// and "a" and keeps the third, giving "../x".
TEST(JoinUnderBase, DropsOneLeadingSlashJoinsAndCleans) {
  struct Case {
    std::string base, path, joined;
  } cases[] = {
      {"site", "/docs/", "site/docs"},       {"site", "/", "site"},
      {"./site/", "/a//b/./c", "site/a/b/c"}, {".", "/x", "x"},
      {"/srv/www", "/a/../b", "/srv/www/b"}, {"../site", "/x", "../site/x"},
      {"/", "/index.html", "/index.html"},   {"", "/x", "x"},
      {"site", "/a/b.txt", "site/a/b.txt"},  {"site/..", "/x", "x"},
      {"a/b", "/../../../x", "../x"},        {"/srv", "/.hidden/..f", "/srv/.hidden/..f"},
      {"/srv", "/a/..", "/srv"},             {"..", "/x", "../x"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinUnderBase(c.base, c.path), c.joined) << c.base << " + " << c.path;
}

}  // namespace
}  // namespace brevant
