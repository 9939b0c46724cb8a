// Request bodies read ahead of the handler: as far as the handler's budget, held in memory or a
// temporary file, failures kept behind the bytes that came, "100 Continue" asked for before the
// handler runs, and a client that left during its body seen as gone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <fmt/format.h>

#include "http/body_buffer.h"
#include "http_test_support.h"

namespace {

using namespace http_test;
using testing_support::HttpResponse;

// Reads the whole body and answers with its size, a hash of it and the read error.
void readEverything(http::ResponseWriter& w, http::Request& r) {
  std::string body;
  std::string error = http::readAll(*r.body, body);
  w.header().set("X-Size", std::to_string(body.size()));
  w.header().set("X-Hash", std::to_string(std::hash<std::string>{}(body)));
  w.header().set("X-Error", error);
}

http::Handler withBudget(std::function<void(http::ResponseWriter&, http::Request&)> serve, int64_t budget) {
  return http::Handler(std::move(serve), [budget](const http::Request&) { return budget; });
}

// Bytes that differ from place to place, so that a piece read twice or skipped shows.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(BodyBuffer, HoldsBytesInMemoryAndThenInAFile) {
  const std::string bytes = pattern(300000);
  http::BodyBuffer buffer;
  for (int round = 0; round < 2; ++round) {  // the second after a clear(), as for the next request
    for (size_t at = 0; at < bytes.size(); at += 7777) EXPECT_EQ(buffer.append(bytes.substr(at, 7777)), "");
    EXPECT_EQ(buffer.size(), static_cast<int64_t>(bytes.size()));
    std::string back;
    std::string error;
    char piece[5000];
    while (size_t n = buffer.read(piece, sizeof piece, error)) back.append(piece, n);
    EXPECT_EQ(error, "");
    EXPECT_EQ(buffer.unread(), 0);
    EXPECT_TRUE(back == bytes) << "round " << round;
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0);
  }
}

// Bodies within the budget, past it, and arriving in pieces, all read whole.
TEST(RequestBody, ReadAheadWithinAndPastTheBudget) {
  struct Case {
    int64_t budget;
    size_t size;
    bool chunked;
  };
  const Case cases[] = {
      {1 << 20, 300000, false},  // all read ahead, most of it from the temporary file
      {1 << 20, 300000, true},
      {1000, 400000, false},  // the rest waits on the handler's thread
      {0, 100, false},        // no budget: a body the server would drain anyway is read ahead too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.budget) + " " + std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    TestServer server(withBudget(readEverything, c.budget));
    const std::string body = pattern(c.size);
    Client client(server.port());
    client.send(std::string("POST / HTTP/1.1\r\nHost: t\r\n") +
                (c.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(c.size) + "\r\n\r\n"));
    for (size_t at = 0; at < body.size(); at += 100000) {
      std::string piece = body.substr(at, 100000);
      if (c.chunked) piece = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
      client.send(piece);
      std::this_thread::sleep_for(20ms);
    }
    if (c.chunked) client.send("0\r\n\r\n");
    client.send("GET /next HTTP/1.1\r\nHost: t\r\n\r\n");
    HttpResponse r = parse(client.readResponse());
    EXPECT_EQ(r.header("X-Error"), "");
    EXPECT_EQ(r.header("X-Size"), std::to_string(c.size));
    EXPECT_EQ(r.header("X-Hash"), std::to_string(std::hash<std::string>{}(body)));
    EXPECT_EQ(parse(client.readResponse()).header("X-Size"), "0");  // the connection went on
  }
}

// A body that fails while read ahead reaches the handler as the bytes that came, then the error; the
// handler still answers, and the connection ends.
TEST(RequestBody, FailureComesAfterTheBytesThatArrived) {
  TestServer server(withBudget(readEverything, 1 << 20),
                    [](http::ServerOptions& o) { o.readTimeout = std::chrono::milliseconds(500); });
  const std::string part = pattern(100000);
  struct Case {
    std::string head;
    std::string sent;
    bool clientCloses;
    std::string error;
  };
  const Case cases[] = {
      {"Content-Length: 200000", part, true, "unexpected EOF"},
      {"Content-Length: 200000", part, false, "i/o timeout"},
      {"Transfer-Encoding: chunked", fmt::format("{:x}\r\n{}\r\nzz\r\n", part.size(), part), false,
       "malformed chunked encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Client client(server.port());
    client.send("POST / HTTP/1.1\r\nHost: t\r\n" + c.head + "\r\n\r\n" + c.sent);
    if (c.clientCloses) client.shutdownWrite();
    HttpResponse r = parse(client.readResponse());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-Error"), c.error);
    EXPECT_EQ(r.header("X-Size"), std::to_string(part.size()));
    EXPECT_EQ(r.header("X-Hash"), std::to_string(std::hash<std::string>{}(part)));
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(client.closedByServer());
  }
}

// With a budget, a client waiting for "100 Continue" is asked for its body before the handler runs,
// even by a handler that then does not read it; the connection is kept.
TEST(RequestBody, ExpectContinueWithABudgetIsAskedAtOnce) {
  std::atomic<int> calls{0};
  TestServer server(withBudget([&](http::ResponseWriter& w, http::Request&) { ++calls; w.write("ok"); }, 100));
  Client client(server.port());
  client.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.readResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(calls.load(), 0);  // the handler waits for the body
  client.send("data");
  HttpResponse r = parse(client.readResponse());
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.header("Connection"), "");
  client.send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(parse(client.readResponse()).body, "ok");
}

// A client that closes its side while the server reads no more of its body is gone: the body was cut
// short (seen while read ahead), or the handler refused its rest (a size limit).
TEST(RequestBody, ClientThatLeftDuringItsBodyIsGone) {
  std::atomic<int> stage{0};
  std::atomic<bool> sawCancel{false};
  http::Handler handler(
      [&](http::ResponseWriter& w, http::Request& r) {
        char first[10];
        r.body->read(first, sizeof first);
        if (r.path == "/refuse") r.closeAfterResponse();
        stage = 1;
        for (int i = 0; i < 300 && !w.cancelled(); ++i) std::this_thread::sleep_for(10ms);
        sawCancel = w.cancelled();
        stage = 2;
      },
      [](const http::Request& r) -> int64_t { return r.path == "/cut" ? 1 << 20 : 10; });
  TestServer server(handler);
  for (const char* path : {"/cut", "/refuse"}) {
    SCOPED_TRACE(path);
    stage = 0;
    sawCancel = false;
    Client client(server.port());
    // Only the first bytes of the body come: few enough to sit in the socket buffers unread.
    client.send(std::string("POST ") + path + " HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n" +
                std::string(60000, 'x'));
    if (std::string(path) == "/refuse") {
      ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
    }
    client.shutdownWrite();
    ASSERT_TRUE(eventually([&] { return stage.load() == 2; }, 2000ms));
    EXPECT_TRUE(sawCancel.load());
  }
}

}  // namespace
