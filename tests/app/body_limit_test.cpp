/*
 * Checks a body reader that lets bytes through up to a limit and then fails, and the function that
 * puts it in front of a request's body. PieceBody stands in for the connection: it hands out
 * prepared pieces and counts its reads, so a test can tell whether reading went on after the
 * failure. The reader is tried alone first, with a callback that counts overflows, and then
 * through limitRequestBody, where the response headers are checked as well. The read budget is
 * compared with the same limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "app/body_limit.h"
#include "app/request_entry.h"
#include "support/fake_response_writer.h"

namespace brevant {
namespace {

// A body delivered in the given pieces (one per read at most), then the end or an error.
class PieceBody : public http::BodyReader {
 public:
  // An empty `finalError` stands for a clean end of the body.
  PieceBody(std::deque<std::string> pieces, std::string finalError = "")
      : pieces_(std::move(pieces)), finalError_(std::move(finalError)) {}

  // Data and the end come in separate results: the read that takes the last byte does not set
  // `eof`, the following one does. With the piece "abcdef" and a capacity of 4 the reads give
  // "abcd", "ef" and then the end, which repeats on later reads.
  http::ReadResult read(char* buffer, size_t capacity) override {
    ++reads;
    http::ReadResult r;
    if (!pieces_.empty()) {
      std::string& piece = pieces_.front();
      r.size = std::min(capacity, piece.size());
      std::copy_n(piece.data(), r.size, buffer);
      piece.erase(0, r.size);
      if (piece.empty()) pieces_.pop_front();
      return r;
    }
    if (!finalError_.empty()) r.error = finalError_;
    else r.eof = true;
    return r;
  }

  int reads = 0;

 private:
  std::deque<std::string> pieces_;
  std::string finalError_;
};

// `wantData` is what arrives before the end, also when the body is refused.
struct LimitCase {
  const char* name;
  std::deque<std::string> pieces;
  int64_t limit;
  std::string wantData;
  std::string wantError;  // "" for a clean end
};

// Reaching the limit is no failure, a byte past it is: with limit 5, "abcde" ends cleanly and
// "abcdef" gives "abcde" and the error. A negative limit acts like 0, so an empty body still
// passes.
TEST(LimitedBodyReader, ReadsUpToTheLimitAndFailsPastIt) {
  const LimitCase cases[] = {
      {"empty body, limit 0", {}, 0, "", ""},
      {"empty body, negative limit", {}, -5, "", ""},
      {"one byte, limit 0", {"x"}, 0, "", kBodyTooLarge},
      {"one byte, negative limit", {"x"}, -5, "", kBodyTooLarge},
      {"exactly the limit", {"abcde"}, 5, "abcde", ""},
      {"exactly the limit in pieces", {"ab", "c", "de"}, 5, "abcde", ""},
      {"one byte more", {"abcdef"}, 5, "abcde", kBodyTooLarge},
      {"past the limit across pieces", {"abc", "def", "ghi"}, 7, "abcdefg", kBodyTooLarge},
      {"far below a huge limit", {"abc"}, INT64_MAX, "abc", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    int tooLarge = 0;
    LimitedBodyReader body(std::make_shared<PieceBody>(tc.pieces), tc.limit, [&] { ++tooLarge; });
    std::string data;
    EXPECT_EQ(http::readAll(body, data), tc.wantError);
    EXPECT_EQ(data, tc.wantData);
    // The callback runs once for a body that is too large and not at all otherwise.
    EXPECT_EQ(tooLarge, tc.wantError.empty() ? 0 : 1);
  }
}

TEST(LimitedBodyReader, EveryReadAfterTheEndRepeatsIt) {
  auto inner = std::make_shared<PieceBody>(std::deque<std::string>{"abcdef"});
  int tooLarge = 0;
  LimitedBodyReader body(inner, 3, [&] { ++tooLarge; });
  char buffer[64];
  // The 3 permitted bytes and the error come in one result, so a caller has to use `size` before
  // it acts on `error`.
  http::ReadResult first = body.read(buffer, sizeof buffer);
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(first.error, kBodyTooLarge);
  // Taken after the failure, so that the later reads can be shown to leave the inner body alone.
  int innerReads = inner->reads;
  for (int i = 0; i < 3; ++i) {
    http::ReadResult again = body.read(buffer, sizeof buffer);
    EXPECT_EQ(again.size, 0u);
    EXPECT_EQ(again.error, kBodyTooLarge);
  }
  EXPECT_EQ(inner->reads, innerReads);  // the connection is not read any further
  EXPECT_EQ(tooLarge, 1);
}

// The limit of 100 is far above the 2 bytes, so the error comes from the inner body and the null
// callback is not needed.
TEST(LimitedBodyReader, PassesReadErrorsThrough) {
  LimitedBodyReader body(std::make_shared<PieceBody>(std::deque<std::string>{"ab"}, "i/o timeout"), 100, nullptr);
  std::string data;
  EXPECT_EQ(http::readAll(body, data), "i/o timeout");
  EXPECT_EQ(data, "ab");
  char buffer[8];
  EXPECT_EQ(body.read(buffer, sizeof buffer).error, "i/o timeout");
}

// The method is compared exactly, so "post" in lower case stays unlimited. A non-null result means
// that the body of `r` was replaced; with limit 4 the ten bytes then end after "0123".
TEST(LimitRequestBody, OnlyPostAndPutAreLimited) {
  const std::pair<const char*, bool> cases[] = {
      {"POST", true}, {"PUT", true}, {"PATCH", false}, {"DELETE", false}, {"post", false}, {"GET", false},
  };
  for (const auto& [method, limited] : cases) {
    SCOPED_TRACE(method);
    testing_support::FakeResponseWriter w;
    http::Request r = testing_support::makeRequest(method, "/upload", "0123456789");
    auto replaced = limitRequestBody(w, r, 4);
    EXPECT_EQ(replaced != nullptr, limited);
    std::string data;
    std::string error = http::readAll(*r.body, data);
    EXPECT_EQ(data, limited ? "0123" : "0123456789");
    EXPECT_EQ(error, limited ? kBodyTooLarge : "");
    EXPECT_EQ(w.header().get("Connection"), limited ? "close" : "");
    // The server reads ahead exactly what the limited reader can take: the limit and the byte past it.
    EXPECT_EQ(requestBodyBudget(r, 4), limited ? 5 : 0);
  }
}

// The budget is the limit plus one, with a negative limit taken as 0, so -5 gives 1. INT64_MAX
// stays as it is, since adding one would overflow.
TEST(LimitRequestBody, BudgetAtTheEdgesOfTheLimit) {
  http::Request r = testing_support::makeRequest("POST", "/upload", "");
  EXPECT_EQ(requestBodyBudget(r, 0), 1);
  EXPECT_EQ(requestBodyBudget(r, -5), 1);
  EXPECT_EQ(requestBodyBudget(r, INT64_MAX), INT64_MAX);
}

TEST(LimitRequestBody, OverflowAfterTheHeadWentOutLeavesTheHeadersAlone) {
  testing_support::FakeResponseWriter w;
  http::Request r = testing_support::makeRequest("PUT", "/x", "0123456789");
  limitRequestBody(w, r, 2);
  // Writing sends the head, so the overflow that follows can no longer add a Connection header and
  // shows only as a read error.
  w.write("partial");
  std::string data;
  EXPECT_EQ(http::readAll(*r.body, data), kBodyTooLarge);
  EXPECT_FALSE(w.sentHeaders().has("Connection"));
}

}  // namespace
}  // namespace brevant
