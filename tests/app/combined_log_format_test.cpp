// Access log lines: the fields of the Combined Log Format, escaping as nginx does, the time field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "app/combined_log_format.h"

namespace brevant {
namespace {

// Passed in as text, so the expected lines do not depend on the clock or the zone.
constexpr std::string_view kTime = "16/Dec/2026:10:01:02 +0000";

http::Request request(std::string method, std::string target, int minor = 1) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.versionMinor = minor;
  return r;
}

// Starts with text already in the string, because the function must append and not assign; the 5
// characters of "kept|" are cut off again.
std::string lineFor(const http::AnsweredRequest& answered) {
  std::string out = "kept|";
  appendCombinedLogLine(out, answered, kTime);
  EXPECT_EQ(out.substr(0, 5), "kept|") << "the line is appended";
  return out.substr(5);
}

TEST(CombinedLogFormat, ParsedRequestWithAllFields) {
  http::Request r = request("GET", "/x.txt?q=1");
  r.headers.add("Referer", "http://ref.example/");
  r.headers.add("User-Agent", "curl/7.88.1");
  // A repeated header: the expected line holds the first value.
  r.headers.add("User-Agent", "second value");
  http::AnsweredRequest a{"127.0.0.1", &r, {}, 200, 5};
  EXPECT_EQ(lineFor(a),
            "127.0.0.1 - - [16/Dec/2026:10:01:02 +0000] \"GET /x.txt?q=1 HTTP/1.1\" 200 5 "
            "\"http://ref.example/\" \"curl/7.88.1\"\n");
}

// An empty `request` stands for a head that could not be parsed; the line then shows `rawLine`, or
// "-" when that is empty too.
struct LineCase {
  const char* name;
  std::optional<http::Request> request;
  std::string rawLine;
  std::string client;
  int status;
  int64_t bytes;
  std::string want;
};

TEST(CombinedLogFormat, MissingFieldsAndEscapes) {
  // Quotes, backslashes, control bytes and bytes above ASCII become \x and two upper-case digits,
  // byte by byte: the two bytes of "é" give \xC3\xA9. The space stays as it is.
  http::Request quoted = request("GET", "/a\"b\\c\x01\x7f\xc3\xa9 d", 0);
  quoted.headers.add("Referer", "");
  quoted.headers.add("User-Agent", "x\"y\r\nz");
  const LineCase cases[] = {
      {"no body, no headers", request("HEAD", "/"), "", "::1", 404, 0,
       "::1 - - [" + std::string(kTime) + "] \"HEAD / HTTP/1.1\" 404 - \"-\" \"-\"\n"},
      {"client bytes escaped", quoted, "", "10.0.0.1", 200, 12,
       "10.0.0.1 - - [" + std::string(kTime) +
           "] \"GET /a\\x22b\\x5Cc\\x01\\x7F\\xC3\\xA9 d HTTP/1.0\" 200 12 \"-\" \"x\\x22y\\x0D\\x0Az\"\n"},
      {"unparsed head", std::nullopt, "GARB\"AGE", "127.0.0.1", 400, 15,
       "127.0.0.1 - - [" + std::string(kTime) + "] \"GARB\\x22AGE\" 400 15 \"-\" \"-\"\n"},
      {"nothing read", std::nullopt, "", "127.0.0.1", 400, 48,
       "127.0.0.1 - - [" + std::string(kTime) + "] \"-\" 400 48 \"-\" \"-\"\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer leads into the optional inside `c`, which lives until the line is built. A byte
    // count of 0 is expected as "-".
    http::AnsweredRequest a{c.client, c.request ? &*c.request : nullptr, c.rawLine, c.status, c.bytes};
    EXPECT_EQ(lineFor(a), c.want);
  }
}

// Runs `body` with the time zone `tz`, then restores the zone of the process.
template <typename Body>
void withTimeZone(const char* tz, Body body) {
  const char* before = std::getenv("TZ");
  // Copied, because the pointer from getenv may no longer hold after setenv. An unset variable is
  // kept apart from an empty one, so that it can be unset again.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", tz, 1);
  ::tzset();
  body();
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// In a POSIX zone text the sign is reversed: "-5:30" lies east of UTC, so 10:01:02 becomes
// 15:31:02 with "+0530". Time 0 three hours west falls on the evening before, in the previous
// year.
TEST(CombinedLogFormat, TimeIsLocalWithItsOffset) {
  const std::time_t when = 1797415262;  // 2026-12-16 10:01:02 UTC
  withTimeZone("UTC0", [&] { EXPECT_EQ(combinedLogTime(when), "16/Dec/2026:10:01:02 +0000"); });
  withTimeZone("<+0530>-5:30", [&] { EXPECT_EQ(combinedLogTime(when), "16/Dec/2026:15:31:02 +0530"); });
  withTimeZone("<-03>3", [&] { EXPECT_EQ(combinedLogTime(0), "31/Dec/1969:21:00:00 -0300"); });
}

}  // namespace
}  // namespace brevant
