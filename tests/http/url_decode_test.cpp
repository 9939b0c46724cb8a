/*
 * Checks how a request target is cut into path, raw query and host, and how header names are
 * normalised and looked up. The parsing and spelling tests walk local tables, so a new rule needs
 * only a new row. The Headers test is one sequence on a single object, where the checks depend on
 * the calls made before them.
 */
#include <gtest/gtest.h>

#include "http/headers.h"
#include "http/url_decode.h"

namespace {

TEST(RequestTarget, SplitsAndDecodes) {
  struct Case {
    std::string target;
    bool valid;
    std::string path;
    std::string query;
    std::string host;
  };
  // Only the path is decoded: "%20" becomes a space there but stays as it is in the query, and "+"
  // is left alone. The first "?" splits, so "/a?b?c#frag" gives the query "b?c#frag".
  const Case cases[] = {
      {"/", true, "/", "", ""},
      {"/a%20b/c+d?x=%20&y", true, "/a b/c+d", "x=%20&y", ""},
      {"/a?b?c#frag", true, "/a", "b?c#frag", ""},
      {"/a%2Fb", true, "/a/b", "", ""},
      {"//double", true, "//double", "", ""},
      {"*", true, "*", "", ""},
      {"http://example.com:8080/p?q=1", true, "/p", "q=1", "example.com:8080"},
      {"http://user@example.com", true, "", "", "example.com"},
      {"/bad%zzescape", false, "", "", ""},
      {"/bad%2", false, "", "", ""},
      {"relative/path", false, "", "", ""},
      {"", false, "", "", ""},
      {"/ctl\x01", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto t = http::parseRequestTarget(c.target);
    ASSERT_EQ(t.has_value(), c.valid) << c.target;
    // Refused targets have no parts to compare.
    if (!t) continue;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
    EXPECT_EQ(t->host, c.host) << c.target;
  }
}

TEST(Headers, CanonicalKeys) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A name with a byte not allowed in field names comes back untouched as a whole, so even the "x"
  // after the non-ASCII letter stays small.
  const Case cases[] = {
      {"content-type", "Content-Type"}, {"CONTENT-LENGTH", "Content-Length"}, {"x-a-b", "X-A-B"},
      {"etag", "Etag"},                 {"a--b", "A--B"},                     {"bad name", "bad name"},
      {"bad:name", "bad:name"},         {"", ""},                             {"\xC3\xA8-x", "\xC3\xA8-x"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::canonicalHeaderKey(c.in), c.out) << c.in;
  EXPECT_TRUE(http::validHeaderFieldName("X-Ok_1!"));
  EXPECT_FALSE(http::validHeaderFieldName("X Bad"));
  EXPECT_FALSE(http::validHeaderFieldName(""));
}

TEST(Headers, SetAddGetDelUnderAnySpelling) {
  http::Headers h;
  h.set("content-type", "a");
  h.add("CONTENT-TYPE", "b");
  h.add("X-One", "1");
  // get gives the first of several values.
  EXPECT_EQ(h.get("Content-Type"), "a");
  EXPECT_EQ(h.values("content-type")->size(), 2u);
  // set drops both earlier values, "a" and "b", whichever spelling stored them.
  h.set("Content-type", "c");
  EXPECT_EQ(*h.values("Content-Type"), std::vector<std::string>{"c"});
  EXPECT_EQ(h.fields().front().name, "Content-Type");
  h.del("x-one");
  EXPECT_FALSE(h.has("X-One"));
  EXPECT_EQ(h.get("missing"), "");
}

}  // namespace
