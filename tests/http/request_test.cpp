/*
 * Feeds URL-encoded text and whole requests to the form parser and compares the resulting
 * name-to-values maps and error strings. The first test calls the parser directly; the others go
 * through Request, where form() merges body pairs with query pairs and formValue() gives the first
 * value of a name. A body reader that fails on its second read shows that a broken body leaves the
 * query values usable while formError() keeps the reason.
 */
#include <gtest/gtest.h>

#include "http/request.h"
#include "support/fake_response_writer.h"

namespace {

using http::FormValues;
using Values = std::vector<std::string>;

TEST(ParseUrlEncoded, DecodingRules) {
  struct Case {
    std::string text;
    FormValues want;
    bool error;
  };
  // A plus sign becomes a space while %2B stays a plus, so a+b%20c%2B decodes to "a b c+". A bad
  // pair sets the error but does not cost the good pairs around it.
  const Case cases[] = {
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, false},
      {"a=1&a=2&a=", {{"a", {"1", "2", ""}}}, false},
      {"x+y=a+b%20c%2B", {{"x y", {"a b c+"}}}, false},
      {"flag&=v", {{"flag", {""}}, {"", {"v"}}}, false},
      {"&&a=1&", {{"a", {"1"}}}, false},
      {"a=1;b=2&c=3", {{"c", {"3"}}}, true},    // a pair holding ";" is skipped
      {"a=%zz&b=%4&c=%41", {{"c", {"A"}}}, true},  // bad escapes are skipped
      {"k%=1&ok=1", {{"ok", {"1"}}}, true},
      {"e=%C3%A8", {{"e", {"\xC3\xA8"}}}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(http::parseUrlEncoded(c.text, &error), c.want) << c.text;
    EXPECT_EQ(!error.empty(), c.error) << c.text << ": " << error;
  }
}

TEST(RequestForm, BodyValuesComeBeforeQueryValues) {
  http::Request r = testing_support::makeRequest("POST", "/p?a=q&c=3", "a=b&b=2");
  r.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  // Both sources name a. The body's b goes first, so formValue("a") gives b, and the query's q is
  // still there in second place.
  EXPECT_EQ(r.form().at("a"), (Values{"b", "q"}));
  EXPECT_EQ(r.formValue("a"), "b");
  EXPECT_EQ(r.formValue("b"), "2");
  EXPECT_EQ(r.formValue("c"), "3");
  EXPECT_EQ(r.formValue("missing"), "");
  EXPECT_EQ(r.formError(), "");
}

TEST(RequestForm, BodyIsReadOnlyForFormPostsPutsAndPatches) {
  struct Case {
    std::string method;
    std::string contentType;
    bool bodyRead;
  };
  const Case cases[] = {
      {"POST", "application/x-www-form-urlencoded", true},
      {"PUT", "Application/X-WWW-Form-Urlencoded", true},
      {"PATCH", "application/x-www-form-urlencoded", true},
      {"GET", "application/x-www-form-urlencoded", false},
      {"post", "application/x-www-form-urlencoded", false},
      {"POST", "multipart/form-data; boundary=x", false},
      {"POST", "", false},
  };
  for (const Case& c : cases) {
    http::Request r = testing_support::makeRequest(c.method, "/p?q=1", "b=2");
    if (!c.contentType.empty()) r.headers.set("Content-Type", c.contentType);
    // Methods are compared with case, so post leaves the body unread; the media type is compared
    // without case.
    EXPECT_EQ(r.formValue("b"), c.bodyRead ? "2" : "") << c.method << " " << c.contentType;
    EXPECT_EQ(r.formValue("q"), "1");
  }
}

// A body whose second read fails, as a size limit does.
class FailingBody : public http::BodyReader {
 public:
  http::ReadResult read(char* buffer, size_t capacity) override {
    if (calls_++ == 0) {
      buffer[0] = 'a';
      return {1, false, {}};
    }
    return {0, false, "http: request body too large"};
  }

 private:
  int calls_ = 0;
};

TEST(RequestForm, BodyReadErrorKeepsQueryValuesAndTheError) {
  http::Request r = testing_support::makeRequest("POST", "/p?q=1");
  r.headers.set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::make_shared<FailingBody>();
  // The byte a delivered before the failure must not turn up as a key of its own.
  EXPECT_EQ(r.form(), (FormValues{{"q", {"1"}}}));
  EXPECT_EQ(r.formError(), "http: request body too large");
  // Parsed once: a second call neither reads again nor changes anything.
  EXPECT_EQ(r.form(), (FormValues{{"q", {"1"}}}));
}

}  // namespace
