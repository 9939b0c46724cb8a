// Byte ranges on served files: single and multipart replies, the 416 answers and the ignored cases.
#include <fcntl.h>

#include <regex>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "handlers/files/byte_ranges.h"
#include "handlers/files/file_server.h"

namespace {

using brevant::files::parseRangeHeader;
using brevant::files::RangeRequest;
using files_test::configFor;
using files_test::request;
using testing_support::FakeResponseWriter;
using testing_support::TempDir;

// One request for one file with the full expected answer. An empty contentRange means that the
// reply announces no range.
struct RangeCase {
  std::string name;
  std::string file;  // content of the served .txt file
  std::string range;
  int status;
  std::string contentRange;
  std::string body;
};

class Ranges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, Answer) {
  const RangeCase& c = GetParam();
  TempDir dir;
  dir.write("f.txt", c.file);
  FakeResponseWriter w;
  http::Request r = request("GET", "/f.txt", {{"Range", c.range}});
  brevant::serveFile(w, r, "/f.txt", configFor(dir));
  EXPECT_EQ(w.code(), c.status);
  EXPECT_EQ(w.sentHeaders().get("Content-Range"), c.contentRange);
  EXPECT_EQ(w.body(), c.body);
  if (c.status == 416) {
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
    // The error reply must not carry the file's modification date, since its body is a message and
    // not the file.
    EXPECT_FALSE(w.sentHeaders().has("Last-Modified"));
  } else {
    // Content-Length is that of the range, not of the file: 3 for "bytes=-3" on ten bytes.
    EXPECT_EQ(w.sentHeaders().get("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  }
}

// Each digit equals its own offset, so a body shows directly which bytes were sent.
const std::string kTen = "0123456789";
// On 10 bytes "-3" starts at 10 - 3 = 7, "-30" is held at 0 and "8-99999" is cut to 8-9. A start
// of 10 is already past the end. "0-9,0-9" asks for 20 bytes, more than the file, and gets a plain
// 200. 9223372036854775807 still fits int64_t and is cut like other large ends, while
// 99999999999999999999 does not fit and makes the header invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ranges,
    ::testing::Values(
        RangeCase{"FirstByte", kTen, "bytes=0-0", 206, "bytes 0-0/10", "0"},
        RangeCase{"Suffix", kTen, "bytes=-3", 206, "bytes 7-9/10", "789"},
        RangeCase{"SuffixLongerThanFile", kTen, "bytes=-30", 206, "bytes 0-9/10", kTen},
        RangeCase{"OpenEnded", kTen, "bytes=6-", 206, "bytes 6-9/10", "6789"},
        RangeCase{"LastCutToEnd", kTen, "bytes=8-99999", 206, "bytes 8-9/10", "89"},
        RangeCase{"BlanksAndEmptyParts", kTen, "bytes= , 2-3 ,", 206, "bytes 2-3/10", "23"},
        RangeCase{"NonOverlappingPartSkipped", kTen, "bytes=20-30, 1-1", 206, "bytes 1-1/10", "1"},
        RangeCase{"BeyondTheEnd", kTen, "bytes=20-", 416, "bytes */10", "invalid range: failed to overlap\n"},
        RangeCase{"StartAtSize", kTen, "bytes=10-10", 416, "bytes */10", "invalid range: failed to overlap\n"},
        RangeCase{"EmptySuffix", kTen, "bytes=-0", 416, "bytes */10", "invalid range: failed to overlap\n"},
        RangeCase{"MoreThanTheFile", kTen, "bytes=0-9,0-9", 200, "", kTen},
        RangeCase{"OtherUnit", kTen, "items=1-2", 416, "", "invalid range\n"},
        RangeCase{"NoDash", kTen, "bytes=5", 416, "", "invalid range\n"},
        RangeCase{"LastBeforeFirst", kTen, "bytes=5-4", 416, "", "invalid range\n"},
        RangeCase{"NotDecimal", kTen, "bytes=0x1-2", 416, "", "invalid range\n"},
        RangeCase{"DoubleNegativeSuffix", kTen, "bytes=--3", 416, "", "invalid range\n"},
        RangeCase{"HugeNumber", kTen, "bytes=0-99999999999999999999", 416, "", "invalid range\n"},
        RangeCase{"HugeStartIsBeyondTheEnd", kTen, "bytes=9223372036854775807-", 416, "bytes */10",
                  "invalid range: failed to overlap\n"},
        RangeCase{"MaxEndIsCut", kTen, "bytes=9-9223372036854775807", 206, "bytes 9-9/10", "9"},
        RangeCase{"HugeSuffix", kTen, "bytes=-9223372036854775807", 206, "bytes 0-9/10", kTen},
        RangeCase{"InvalidAfterValid", kTen, "bytes=0-1,x", 416, "", "invalid range\n"},
        RangeCase{"OnlyEmptyParts", kTen, "bytes=,,", 200, "", kTen},
        RangeCase{"EmptyFileIgnoresRange", "", "bytes=5-", 200, "", ""},
        RangeCase{"EmptyFileIgnoresSuffix", "", "bytes=-5", 200, "", ""},
        RangeCase{"EmptyFileStillRefusesGarbage", "", "bytes=x", 416, "", "invalid range\n"}),
    [](const auto& info) { return info.param.name; });

// Splits a multipart/byteranges body into (headers, data) of each part, checking the framing.
std::vector<std::pair<std::string, std::string>> splitParts(const std::string& body, const std::string& boundary) {
  std::vector<std::pair<std::string, std::string>> parts;
  // The first delimiter has no CRLF before it, the later ones do; that CRLF belongs to the
  // delimiter and not to the part's data.
  const std::string first = "--" + boundary + "\r\n";
  const std::string next = "\r\n--" + boundary + "\r\n";
  const std::string last = "\r\n--" + boundary + "--\r\n";
  // EXPECT and not ASSERT, because ASSERT macros can only be used in functions returning void.
  EXPECT_TRUE(body.starts_with(first));
  EXPECT_TRUE(body.ends_with(last));
  size_t pos = first.size();
  while (pos < body.size()) {
    size_t headEnd = body.find("\r\n\r\n", pos);
    // If no blank line is found, headEnd + 4 wraps around to 3; the result of that search is
    // discarded by the check below. On broken framing the parts found so far are returned, and the
    // caller's count check fails.
    size_t dataEnd = body.find("\r\n--" + boundary, headEnd + 4);
    if (headEnd == std::string::npos || dataEnd == std::string::npos) break;
    // The header text keeps the CRLF of its last line (headEnd + 2), and the data starts after the
    // blank line (headEnd + 4).
    parts.emplace_back(body.substr(pos, headEnd + 2 - pos), body.substr(headEnd + 4, dataEnd - headEnd - 4));
    // The closing delimiter begins like any other, so it is told apart by the "--" after the
    // boundary.
    if (body.compare(dataEnd, last.size(), last) == 0) break;
    pos = dataEnd + next.size();
  }
  return parts;
}

// Parts follow the order of the header, neither sorted by offset nor merged: 4-5, then 0-1, then
// the suffix "-1", which is the last byte.
TEST(MultipartRanges, PartsInHeaderOrderWithExactLength) {
  TempDir dir;
  dir.write("f.txt", kTen);
  FakeResponseWriter w;
  http::Request r = request("GET", "/f.txt", {{"Range", "bytes=4-5, 0-1,-1"}});
  brevant::serveFile(w, r, "/f.txt", configFor(dir));
  ASSERT_EQ(w.code(), 206);
  std::smatch m;
  // A named string, because std::smatch keeps iterators into it; it is also compared with the
  // second reply's type below.
  std::string type = w.sentHeaders().get("Content-Type");
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})"))) << type;
  // Each part carries its own Content-Range, so the reply as a whole has none.
  EXPECT_FALSE(w.sentHeaders().has("Content-Range"));
  // The length covers delimiters and part headers too, not just the 2 + 2 + 1 = 5 data bytes.
  EXPECT_EQ(w.sentHeaders().get("Content-Length"), std::to_string(w.body().size()));
  auto parts = splitParts(w.body(), m[1]);
  ASSERT_EQ(parts.size(), 3u) << w.body();
  EXPECT_EQ(parts[0].first, "Content-Range: bytes 4-5/10\r\nContent-Type: text/plain; charset=utf-8\r\n");
  EXPECT_EQ(parts[0].second, "45");
  EXPECT_EQ(parts[1].first, "Content-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n");
  EXPECT_EQ(parts[1].second, "01");
  EXPECT_EQ(parts[2].second, "9");

  // A second reply gets a fresh boundary.
  FakeResponseWriter again;
  http::Request r2 = request("GET", "/f.txt", {{"Range", "bytes=4-5, 0-1"}});
  brevant::serveFile(again, r2, "/f.txt", configFor(dir));
  // Both types share the text before the boundary, so a difference can only come from the
  // boundary.
  EXPECT_NE(again.sentHeaders().get("Content-Type"), type);
}

TEST(MultipartRanges, HundredsOfPartsAndLargeParts) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  dir.write("big.txt", content);
  // 199 one-byte parts plus one part large enough to go out through writeFile: 200 parts, the most a
  // header may ask for.
  std::string range = "bytes=";
  // Offsets run 0, 7, 14 up to 1386. With the last part the request asks for 199 + 50000 = 50199
  // bytes, which stays below the file's 100000; a larger sum would get the whole file.
  for (int i = 0; i < 199; ++i) range += std::to_string(i * 7) + "-" + std::to_string(i * 7) + ",";
  range += "50000-99999";
  FakeResponseWriter w;
  http::Request r = request("GET", "/big.txt", {{"Range", range}});
  brevant::serveFile(w, r, "/big.txt", configFor(dir));
  ASSERT_EQ(w.code(), 206);
  EXPECT_EQ(w.sentHeaders().get("Content-Length"), std::to_string(w.body().size()));
  std::string boundary = w.sentHeaders().get("Content-Type").substr(std::string("multipart/byteranges; boundary=").size());
  auto parts = splitParts(w.body(), boundary);
  ASSERT_EQ(parts.size(), 200u);
  // Part 198 is the one byte at offset 1386, the letter 'i' (1386 % 26 = 8).
  EXPECT_EQ(parts[198].second, content.substr(198 * 7, 1));
  EXPECT_EQ(parts[199].second, content.substr(50000));

  // HEAD announces the same length and sends nothing.
  FakeResponseWriter head;
  http::Request h = request("HEAD", "/big.txt", {{"Range", range}});
  brevant::serveFile(head, h, "/big.txt", configFor(dir));
  // The two replies have different boundaries, but boundaries have a fixed 60 digits, so the
  // totals agree.
  EXPECT_EQ(head.sentHeaders().get("Content-Length"), w.sentHeaders().get("Content-Length"));
  EXPECT_EQ(head.body(), "");
}

TEST(RangeParsing, SumsThatWouldOverflowAreIgnored) {
  // Every part is valid on its own; their sum passes INT64_MAX. The file is sent whole.
  const int64_t size = INT64_MAX;
  // Each "0-" asks for INT64_MAX bytes. Added up in 64 bits, the four would wrap to -4, which
  // would look smaller than the file.
  std::string header = "bytes=0-,0-,0-,0-";
  RangeRequest r = parseRangeHeader(header, size);
  EXPECT_EQ(r.status, RangeRequest::Status::Whole);
  EXPECT_TRUE(r.ranges.empty());

  // A leading plus is accepted in numbers, while "bytes=--3" is refused. Both ends are inclusive,
  // so 1 to 2 has length 2.
  RangeRequest plusSign = parseRangeHeader("bytes=+1-+2", 10);
  ASSERT_EQ(plusSign.status, RangeRequest::Status::Partial);
  EXPECT_EQ(plusSign.ranges[0].start, 1);
  EXPECT_EQ(plusSign.ranges[0].length, 2);
}

// `count` copies of `part`, comma-separated, after "bytes=".
std::string repeatedParts(const std::string& part, size_t count, const std::string& separator = ",") {
  std::string header = "bytes=";
  for (size_t i = 0; i < count; ++i) header += (i == 0 ? "" : separator) + part;
  return header;
}

TEST(RangeParsing, MoreThanTwoHundredPartsAreIgnored) {
  struct Case {
    std::string name;
    std::string header;
    RangeRequest::Status status;
    size_t ranges;
  };
  // The limit outranks validity: 201 parts followed by "x" are ignored as a whole, while 199 parts
  // and "x" stay within 200 and are refused as invalid.
  const Case cases[] = {
      {"200 parts", repeatedParts("0-0", 200), RangeRequest::Status::Partial, 200},
      {"201 parts", repeatedParts("0-0", 201), RangeRequest::Status::Whole, 0},
      {"250000 parts", repeatedParts("0-0", 250000), RangeRequest::Status::Whole, 0},
      {"blank parts do not count", repeatedParts("0-0", 200, ", ,"), RangeRequest::Status::Partial, 200},
      {"non-overlapping parts count", repeatedParts("0-0", 200) + ",5000-", RangeRequest::Status::Whole, 0},
      {"an invalid part among too many", repeatedParts("0-0", 201) + ",x", RangeRequest::Status::Whole, 0},
      {"an invalid part among 200", repeatedParts("0-0", 199) + ",x", RangeRequest::Status::Invalid, 0},
  };
  for (const Case& c : cases) {
    // The size is 1048576, so even 250000 one-byte parts ask for less than the file. Those headers
    // are ignored for their count, not for their sum.
    RangeRequest r = parseRangeHeader(c.header, 1 << 20);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.ranges.size(), c.ranges) << c.name;
  }
}

}  // namespace
