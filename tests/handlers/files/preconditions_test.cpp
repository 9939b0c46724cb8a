// Conditional requests on a served file with a known modification time.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "handlers/files/file_server.h"

namespace {

using files_test::configFor;
using files_test::request;
using testing_support::FakeResponseWriter;
using testing_support::TempDir;

// Sends conditional and range requests for one ten-byte file with a fixed modification time and
// checks which header decides the answer. Each case of the table gets a folder and file of its
// own, so no case depends on another. This number and kModDate are the same instant and must
// change together; kEarlier and kLater lie one second to either side, which tests the comparisons
// right at their edge.
constexpr int64_t kModTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
const std::string kModDate = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string kLater = "Sun, 06 Nov 1994 08:49:38 GMT";

struct ConditionalCase {
  std::string name;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string body;
};

class Conditionals : public ::testing::TestWithParam<ConditionalCase> {};

TEST_P(Conditionals, Decide) {
  const ConditionalCase& c = GetParam();
  TempDir dir;
  std::string path = dir.write("file.txt", "0123456789");
  // The extra half second checks that times are compared in whole seconds, as HTTP dates have no
  // fractions. Otherwise 08:49:37.5 would be newer than an If-Modified-Since of 08:49:37, and
  // ModifiedSinceEqual would get 200 instead of 304.
  struct timespec times[2] = {{kModTime, 500'000'000}, {kModTime, 500'000'000}};
  // Comes after the write, which would otherwise reset the time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  FakeResponseWriter w;
  http::Request r = request(c.method, "/file.txt", c.headers);
  brevant::serveFile(w, r, "/file.txt", configFor(dir));
  EXPECT_EQ(w.code(), c.status);
  EXPECT_EQ(w.body(), c.body);
  EXPECT_EQ(w.sentHeaders().get("Last-Modified"), kModDate);  // kept on 304 and 412 too
  if (c.status == 304) {
    // A 304 has no body, so the headers describing one must be gone, while Last-Modified stays.
    EXPECT_FALSE(w.sentHeaders().has("Content-Type"));
    EXPECT_FALSE(w.sentHeaders().has("Content-Length"));
  }
}

using H = std::vector<std::pair<std::string, std::string>>;
// An If-Match list is read from the left: "*" counts after well-formed tags, but "junk" ends the
// reading before the star is reached, hence 412. If-Match switches off If-Unmodified-Since, and
// If-None-Match switches off If-Modified-Since, even when the second would decide otherwise.
// "bytes=0-0" asks for the first byte only, so an applied range gives "0". If-Range cancels the
// range when it does not match, but is ignored for POST, where the range still applies.
INSTANTIATE_TEST_SUITE_P(
    Rfc9110Order, Conditionals,
    ::testing::Values(
        ConditionalCase{"NoConditions", "GET", {}, 200, "0123456789"},
        ConditionalCase{"IfMatchStar", "GET", H{{"If-Match", "*"}}, 200, "0123456789"},
        ConditionalCase{"IfMatchTagNeverMatches", "GET", H{{"If-Match", "\"abc\""}}, 412, ""},
        ConditionalCase{"IfMatchStarAfterTags", "GET", H{{"If-Match", "\"a\", W/\"b\" ,*"}}, 200, "0123456789"},
        ConditionalCase{"IfMatchStarAfterMalformed", "GET", H{{"If-Match", "\"a\", junk, *"}}, 412, ""},
        ConditionalCase{"IfMatchBeatsUnmodifiedSince", "GET",
                        H{{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}}, 200, "0123456789"},
        ConditionalCase{"UnmodifiedSinceEqual", "GET", H{{"If-Unmodified-Since", kModDate}}, 200, "0123456789"},
        ConditionalCase{"UnmodifiedSinceEarlier", "PUT", H{{"If-Unmodified-Since", kEarlier}}, 412, ""},
        ConditionalCase{"UnmodifiedSinceUnreadable", "GET", H{{"If-Unmodified-Since", "yesterday"}}, 200,
                        "0123456789"},
        ConditionalCase{"NoneMatchStarGet", "GET", H{{"If-None-Match", "*"}}, 304, ""},
        ConditionalCase{"NoneMatchStarHead", "HEAD", H{{"If-None-Match", "*"}}, 304, ""},
        ConditionalCase{"NoneMatchStarPost", "POST", H{{"If-None-Match", "*"}}, 412, ""},
        ConditionalCase{"NoneMatchTagIgnoresModifiedSince", "GET",
                        H{{"If-None-Match", "\"x\""}, {"If-Modified-Since", kLater}}, 200, "0123456789"},
        ConditionalCase{"ModifiedSinceEqual", "GET", H{{"If-Modified-Since", kModDate}}, 304, ""},
        ConditionalCase{"ModifiedSinceLater", "GET", H{{"If-Modified-Since", kLater}}, 304, ""},
        ConditionalCase{"ModifiedSinceEarlier", "GET", H{{"If-Modified-Since", kEarlier}}, 200, "0123456789"},
        ConditionalCase{"ModifiedSinceRfc850", "GET", H{{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}},
                        304, ""},
        ConditionalCase{"ModifiedSinceAsctime", "GET", H{{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304,
                        ""},
        ConditionalCase{"ModifiedSinceOnlyForGetAndHead", "POST", H{{"If-Modified-Since", kModDate}}, 200,
                        "0123456789"},
        ConditionalCase{"IfRangeDateMatches", "GET", H{{"Range", "bytes=0-0"}, {"If-Range", kModDate}}, 206, "0"},
        ConditionalCase{"IfRangeOtherDate", "GET", H{{"Range", "bytes=0-0"}, {"If-Range", kLater}}, 200,
                        "0123456789"},
        ConditionalCase{"IfRangeEntityTag", "GET", H{{"Range", "bytes=0-0"}, {"If-Range", "\"v1\""}}, 200,
                        "0123456789"},
        ConditionalCase{"IfRangeOnlyForGetAndHead", "POST", H{{"Range", "bytes=0-0"}, {"If-Range", "\"v1\""}},
                        206, "0"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
