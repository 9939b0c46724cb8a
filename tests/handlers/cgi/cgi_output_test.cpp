/*
 * Feeds raw program output to processCGIOutput and checks how it is split into response headers
 * and a body. The table covers the split and the header line rules; the later tests cover what
 * depends on the response writer: content sniffing, empty output and headers set beforehand.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "handlers/cgi/cgi_output.h"
#include "http/sniff.h"
#include "support/fake_response_writer.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct OutputCase {
  const char* name;
  // A std::string so that a case can hold NUL bytes, given with an explicit length.
  std::string output;
  Fields headers;                 // expected among the sent headers, with exactly these values
  std::vector<std::string> absent;  // names that must not be set
  std::string body;
};

// The first LF LF ends the header block, even when a CRLF CRLF comes earlier. In "A: 1\r\n\r\nline
// one\n\nline two" the block therefore runs through "line one", which has no colon and is skipped,
// and the body is "line two". CRLF CRLF counts only when there is no LF LF.
TEST(ProcessCgiOutput, HeaderBlockAndBody) {
  const OutputCase cases[] = {
      {"plain header block", "Content-Type: text/plain\n\nhello", {{"Content-Type", "text/plain"}}, {}, "hello"},
      {"crlf block, lower-case name", "content-type: text/html\r\nX-Extra: 1\r\n\r\n<p>x</p>",
       {{"Content-Type", "text/html"}, {"X-Extra", "1"}}, {}, "<p>x</p>"},
      {"no header is interpreted", "Status: 302 Found\nLocation: /x\n\n",
       {{"Status", "302 Found"}, {"Location", "/x"}}, {}, ""},
      {"last line of a name wins", "Set-Cookie: a=1\nSet-Cookie: b=2\n\nbody",
       {{"Set-Cookie", "b=2"}}, {}, "body"},
      {"no separator: all body", "hello world", {}, {}, "hello world"},
      {"lf-lf looked for before crlf-crlf", "A: 1\r\n\r\nline one\n\nline two", {{"A", "1"}}, {"Line one"},
       "line two"},
      {"lines without a name are skipped", ":x\nno colon here\nGood: yes\n\n", {{"Good", "yes"}},
       {":x", "No colon here"}, ""},
      {"invalid name kept as it is", "Bad Name: v\n\nb", {{"Bad Name", "v"}}, {}, "b"},
      {"padding trimmed from lines, names and values", "  x-padded  :   spaced out \t\r\n\n.",
       {{"X-Padded", "spaced out"}}, {}, "."},
      {"unicode spaces trimmed too", "\xC2\xA0X-Nb: v\xE3\x80\x80\n\nb", {{"X-Nb", "v"}}, {}, "b"},
      {"value keeps inner colons", "Link: <http://a/b>; rel=x\n\n", {{"Link", "<http://a/b>; rel=x"}}, {}, ""},
      {"empty value", "X-Empty:\n\nb", {{"X-Empty", ""}}, {}, "b"},
      {"body bytes as they are", std::string("T: 1\n\n\0\x01\r\n\n", 11), {{"T", "1"}}, {},
       std::string("\0\x01\r\n\n", 5)},
      {"separator at the start", "\n\nbody only", {}, {}, "body only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeResponseWriter w;
    brevant::processCGIOutput(w, c.output);
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.body(), c.body);
    for (const auto& [name, value] : c.headers) {
      const auto* values = w.sentHeaders().values(name);
      // The pointer is null for a header that was not sent, so the check has to stop the test
      // before the dereference below.
      ASSERT_NE(values, nullptr) << name;
      // Comparing the full list proves that a repeated name replaces the earlier value: Set-Cookie
      // ends with "b=2" alone.
      EXPECT_EQ(*values, std::vector<std::string>{value}) << name;
    }
    for (const auto& name : c.absent) EXPECT_FALSE(w.sentHeaders().has(name)) << name;
  }
}

TEST(ProcessCgiOutput, LeavesTheContentTypeToTheWritersSniffing) {
  // The last literal is in two pieces because "\x01b" would be read as one hex escape. Its length
  // of 8 counts the leading NUL, which would otherwise end the string.
  for (const std::string& output :
       std::vector<std::string>{"hello world", "X: 1\n\n<html><body>x", std::string("\0\x01" "binary", 8)}) {
    testing_support::FakeResponseWriter w;
    brevant::processCGIOutput(w, output);
    std::string body = w.body();
    // The expected type is computed from the body after the split, so the "X: 1" block plays no
    // part in it.
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), http::detectContentType(body)) << output;
  }
}

TEST(ProcessCgiOutput, EmptyOutputWritesNothing) {
  testing_support::FakeResponseWriter w;
  brevant::processCGIOutput(w, "");
  // With no output at all, not even the status is sent; output with headers and no body, as in the
  // next test, does send a response.
  EXPECT_FALSE(w.headerWritten());
  EXPECT_EQ(w.body(), "");
}

TEST(ProcessCgiOutput, ReplacesHeadersSetBeforeAndFixesThem) {
  testing_support::FakeResponseWriter w;
  w.header().add("X-Multi", "one");
  w.header().add("X-Multi", "two");
  // The lower-case name replaces both values stored as X-Multi, so names are matched after their
  // case is normalized.
  brevant::processCGIOutput(w, "x-multi: three\n\n");
  EXPECT_TRUE(w.headerWritten()) << "an empty body is still written";
  EXPECT_EQ(*w.sentHeaders().values("X-Multi"), std::vector<std::string>{"three"});
}

}  // namespace
