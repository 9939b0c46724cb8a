// The HTTP/2 session over real sockets, driven by nghttp2's client side: what a handler writes reaches
// the client as HTTP/1.1 would carry it (statuses, headers, bodies), streams of one connection do not
// wait for each other, request bodies flow with the window, and the defences and time-outs end what
// they must.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>

#include "h2_test_support.h"
#include "support/temp_dir.h"
#include "http/blocking.h"
#include "http/h2/session.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace {

using namespace h2_test;
using Clock = std::chrono::steady_clock;

void respond(http::ResponseWriter& w, http::Request& r) {
  const std::string& p = r.path;
  if (p == "/small") {
    w.write("hello");
  } else if (p == "/html") {
    w.write("<!DOCTYPE html><html><body>hi</body></html>");
  } else if (p == "/hop") {
    w.header().set("Connection", "close");
    w.header().set("Keep-Alive", "timeout=5");
    w.header().set("Transfer-Encoding", "chunked");
    w.header().set("Upgrade", "h2c");
    w.header().set("X-Kept", "yes\r\nInjected: no");
    w.write("body");
  } else if (p == "/large") {
    w.write(std::string(3000, 'a'));
  } else if (p == "/declared") {
    w.header().set("Content-Length", "10");
    w.header().set("Content-Type", "application/x-test");
    w.write("0123456789");
  } else if (p == "/late-header") {
    w.write("x");
    w.header().set("X-Late", "1");
  } else if (p == "/early-hints") {
    w.header().set("Link", "</style.css>; rel=preload");
    w.writeHeader(103);
    w.header().set("Content-Type", "text/plain");
    w.write("final");
  } else if (p == "/no-content") {
    w.writeHeader(204);
    if (w.write("dropped")) w.header().set("X-Wrote", "1");
  } else if (p == "/not-modified") {
    w.header().set("Content-Type", "text/css");
    w.header().set("Etag", "\"v1\"");
    w.writeHeader(304);
  } else if (p == "/short") {
    w.header().set("Content-Length", "100");
    w.write("only this");
  } else if (p == "/declared-only") {
    w.header().set("Content-Length", "100");
  } else if (p == "/request") {
    std::string body;
    std::string error = http::readAll(*r.body, body);
    w.write(r.method + " " + r.path + "?" + r.rawQuery + " host=" + r.host + " cookie=" + r.headers.get("Cookie") +
            " version=" + std::to_string(r.versionMajor) + " length=" + std::to_string(r.contentLength) +
            " body=" + std::to_string(body.size()) + " error=" + error);
  }
  // anything else: nothing written
}

TEST(Http2Session, ResponsesKeepTheWriterPromises) {
  SessionServer server(respond);
  Client c(server.port());
  struct Case {
    std::string method, path;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> present;  // "" value: only present
    std::vector<std::string> absent;
    std::vector<int> informational = {};
  };
  const std::vector<Case> cases = {
      {"GET", "/small", 200, "hello", {{"content-length", "5"}, {"content-type", "text/plain; charset=utf-8"}, {"date", ""}}, {}},
      {"HEAD", "/small", 200, "", {{"content-length", "5"}}, {}},
      {"GET", "/html", 200, "<!DOCTYPE html><html><body>hi</body></html>", {{"content-type", "text/html; charset=utf-8"}}, {}},
      {"GET", "/hop", 200, "body", {{"x-kept", "yes  Injected: no"}, {"content-length", "4"}},
       {"connection", "keep-alive", "transfer-encoding", "upgrade"}},
      {"GET", "/large", 200, std::string(3000, 'a'), {}, {"content-length"}},
      {"HEAD", "/large", 200, "", {}, {"content-length"}},
      {"GET", "/declared", 200, "0123456789", {{"content-length", "10"}, {"content-type", "application/x-test"}}, {}},
      {"GET", "/late-header", 200, "x", {}, {"x-late"}},
      {"GET", "/early-hints", 200, "final", {{"content-type", "text/plain"}, {"link", "</style.css>; rel=preload"}}, {}, {103}},
      {"GET", "/no-content", 204, "", {}, {"content-length", "content-type", "x-wrote"}},
      {"GET", "/not-modified", 304, "", {{"etag", "\"v1\""}}, {"content-type", "content-length"}},
      {"GET", "/nothing", 200, "", {{"content-length", "0"}}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method + " " + k.path);
    int32_t id = c.request(k.method, k.path);
    ASSERT_TRUE(c.finish(id));
    Response& r = c.response(id);
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.resetCode.has_value());
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.body, k.body);
    EXPECT_EQ(r.informational, k.informational);
    for (const auto& [name, value] : k.present) {
      EXPECT_TRUE(r.hasHeader(name)) << name;
      if (!value.empty()) {
        EXPECT_EQ(r.header(name), value) << name;
      }
    }
    for (const std::string& name : k.absent) EXPECT_FALSE(r.hasHeader(name)) << name;
  }
  // A body short of its announced length is not passed off as whole: the stream is reset, also when
  // not one byte of it came.
  for (const char* path : {"/short", "/declared-only"}) {
    SCOPED_TRACE(path);
    int32_t id = c.request("GET", path);
    ASSERT_TRUE(c.finish(id));
    EXPECT_FALSE(c.response(id).ended);
    EXPECT_TRUE(c.response(id).resetCode.has_value());
  }
  EXPECT_FALSE(c.closed());
}

// A handler that has the server read its body before it starts (the body budget) still starts when
// that body cannot come: when the bodies of other waiting streams take the connection's window, when
// the client waits for a 100 before it sends, when the body stops short at the read time-out.
http::Handler readsItsBodyFirst() {
  return http::Handler(
      [](http::ResponseWriter& w, http::Request& r) {
        std::string body;
        std::string error = http::readAll(*r.body, body);
        w.write(std::to_string(body.size()) + (error.empty() ? "" : " " + error));
      },
      [](const http::Request&) -> int64_t { return 1 << 20; });
}

TEST(Http2Session, HandlersAwaitingTheirBodiesStartWhenTheBodiesCannotCome) {
  SessionServer server(readsItsBodyFirst(), [](http::ServerOptions& o) { o.readTimeout = 1s; });
  {
    Client c(server.port());
    std::vector<int32_t> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(c.request("POST", "/up", {}, std::string(500000, 'x')));
    for (int32_t id : ids) {
      ASSERT_TRUE(c.finish(id, 800ms)) << "stream " << id;
      EXPECT_EQ(c.response(id).body, "500000");
    }
  }
  {
    Client c(server.port());
    int32_t id = c.openUpload("/up", {{"expect", "100-continue"}});
    ASSERT_TRUE(c.runUntil([&] { return !c.response(id).informational.empty(); }, 800ms));
    EXPECT_EQ(c.response(id).informational, std::vector<int>{100});
    c.finishUpload(id, std::string(1000, 'y'));
    ASSERT_TRUE(c.finish(id));
    EXPECT_EQ(c.response(id).body, "1000");
  }
  {
    Client c(server.port());
    int32_t id = c.openUpload("/up");
    c.sendRaw(rawFrame(NGHTTP2_DATA, NGHTTP2_FLAG_NONE, id, "abc"));
    ASSERT_TRUE(c.finish(id, 3000ms));
    EXPECT_EQ(c.response(id).body, "3 i/o timeout");
  }
}

TEST(Http2Session, RequestsCarryTheirFieldsAndBodies) {
  SessionServer server(respond);
  Client c(server.port());
  // Larger than the stream and connection windows: it only arrives if reading gives the window back.
  std::string upload(3 << 20, 'u');
  int32_t post = c.request("POST", "/request?a=1", {{"cookie", "a=1"}, {"cookie", "b=2"}, {"content-length", std::to_string(upload.size())}}, upload);
  int32_t get = c.request("GET", "/request");
  ASSERT_TRUE(c.finish(post, 20000ms));
  ASSERT_TRUE(c.finish(get));
  EXPECT_EQ(c.response(post).body, "POST /request?a=1 host=localhost cookie=a=1; b=2 version=2 length=3145728 body=3145728 error=");
  EXPECT_EQ(c.response(get).body, "GET /request? host=localhost cookie= version=2 length=0 body=0 error=");
}

TEST(Http2Session, ABlockedStreamDoesNotDelayTheOthers) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  SessionServer server([&](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/slow") {
      http::BlockingScope blocked;
      std::unique_lock lock(mu);
      cv.wait_for(lock, 10s, [&] { return release; });
    }
    w.write(r.path);
  });
  Client c(server.port());
  std::vector<int32_t> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(c.request("GET", "/slow"));
  int32_t fast = c.request("GET", "/fast");
  ASSERT_TRUE(c.finish(fast, 3000ms));
  EXPECT_EQ(c.response(fast).body, "/fast");
  for (int32_t id : slow) EXPECT_FALSE(c.response(id).ended);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (int32_t id : slow) {
    ASSERT_TRUE(c.finish(id));
    EXPECT_EQ(c.response(id).body, "/slow");
  }
}

// A lone request runs on the thread of the loop that read it; whether it says it blocks (BlockingScope)
// or only runs long (WatchedScope), the connection's later requests are read and answered meanwhile.
TEST(Http2Session, ALoneLongRequestDoesNotHoldUpItsConnection) {
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "BlockingScope" : "WatchedScope");
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> started{false};
    SessionServer server([&](http::ResponseWriter& w, http::Request& r) {
      if (r.path == "/slow") {
        started = true;
        std::optional<http::BlockingScope> blocked;
        std::optional<http::WatchedScope> watched;
        if (declared) blocked.emplace();
        else watched.emplace();
        std::unique_lock lock(mu);
        cv.wait_for(lock, 10s, [&] { return release; });
      }
      w.write(r.path);
    });
    Client c(server.port());
    int32_t slow = c.request("GET", "/slow");
    ASSERT_TRUE(c.runUntil([&] { return started.load(); }));
    int32_t fast = c.request("GET", "/fast");
    ASSERT_TRUE(c.finish(fast, 3000ms));
    EXPECT_EQ(c.response(fast).body, "/fast");
    EXPECT_FALSE(c.response(slow).ended);
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(c.finish(slow));
    EXPECT_EQ(c.response(slow).body, "/slow");
  }
}

// Large bodies of several streams at once, from files and from writes in odd-sized pieces, arrive
// whole and in order: their DATA frames are interleaved in batches larger than one write.
TEST(Http2Session, LargeBodiesOfConcurrentStreamsArriveWhole) {
  std::string content(700 * 1024 + 123, '\0');
  uint32_t x = 12345;
  for (char& ch : content) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  char path[] = "/tmp/h2-large-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  SessionServer server([&](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/file") {
      w.header().set("Content-Length", std::to_string(content.size()));
      w.writeFile(fd, 0, static_cast<int64_t>(content.size()));
    } else if (r.path == "/range") {
      w.writeFile(fd, 1000, 300000);
    } else {
      for (size_t at = 0; at < content.size(); at += 9999) w.write(std::string_view(content).substr(at, 9999));
    }
  });
  Client c(server.port());
  std::vector<std::pair<int32_t, std::string>> streams;
  for (int i = 0; i < 3; ++i) {
    for (const char* p : {"/file", "/written", "/range"}) streams.emplace_back(c.request("GET", p), p);
  }
  for (const auto& [id, p] : streams) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(c.finish(id, 10000ms));
    const Response& r = c.response(id);
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.resetCode.has_value());
    EXPECT_TRUE(r.body == (p == "/range" ? content.substr(1000, 300000) : content)) << r.body.size();
  }
  ::close(fd);
}

// A file that ends a body of known length is not waited for on the handler's thread: once the
// stream's queue is full its rest waits for the peer's window with the stream, read as the frames take
// it. A peer that reads nothing for a while holds no handler; once it reads, every body is whole.
TEST(Http2Session, FileBodiesWaitForTheWindowWithoutTheirHandlers) {
  std::string content(1 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i * 11 % 26);
  testing_support::TempDir dir;
  const std::string path = dir.write("file.bin", content);
  std::atomic<int> returned{0};
  SessionServer server([&](http::ResponseWriter& w, http::Request& r) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r.path == "/shrinking") {
      w.header().set("Content-Length", std::to_string(content.size() + 100));
      w.writeFile(fd, 0, static_cast<int64_t>(content.size()) + 100);  // the file is shorter
    } else {
      w.header().set("Content-Length", std::to_string(content.size()));
      w.writeFile(fd, 0, static_cast<int64_t>(content.size()));
    }
    ::close(fd);
    ++returned;
  });
  Client c(server.port());
  std::vector<int32_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(c.request("GET", "/file"));
  int32_t shrinking = c.request("GET", "/shrinking");
  // Not read: the server's connection window (64 KiB) is used up at once.
  const auto until = Clock::now() + 3s;
  while (returned.load() < 21 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(returned.load(), 21) << "handlers still waiting for the window";
  for (int32_t id : ids) {
    ASSERT_TRUE(c.finish(id, 10000ms));
    EXPECT_TRUE(c.response(id).ended);
    EXPECT_TRUE(c.response(id).body == content) << c.response(id).body.size();
  }
  ASSERT_TRUE(c.finish(shrinking, 10000ms));
  EXPECT_FALSE(c.response(shrinking).ended);
  EXPECT_TRUE(c.response(shrinking).resetCode.has_value());
}

TEST(Http2Session, OutputIsSentAsItIsWritten) {
  std::atomic<bool> release{false};
  SessionServer server([&](http::ResponseWriter& w, http::Request&) {
    w.write(std::string(4000, 'a'));  // past what is held for a Content-Length
    http::BlockingScope blocked;
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
    w.write("end");
  });
  Client c(server.port());
  int32_t id = c.request("GET", "/");
  EXPECT_TRUE(c.runUntil([&] { return c.response(id).body.size() == 4000; }));
  EXPECT_FALSE(c.response(id).ended);
  release = true;
  ASSERT_TRUE(c.finish(id));
  EXPECT_EQ(c.response(id).body.size(), 4003u);
}

TEST(Http2Session, RapidResetStartsNoHandlersAndEndsTheConnection) {
  std::atomic<int> calls{0};
  SessionServer server([&](http::ResponseWriter& w, http::Request&) {
    ++calls;
    w.write("x");
  });
  Client c(server.port());
  // Each stream's HEADERS and RST_STREAM leave in one write, as an attacking client sends them (a
  // HEADERS read without its reset is a request like any other, and is served). The reset goes raw:
  // nghttp2 would cancel a HEADERS it has not sent yet rather than send both.
  const std::string cancel("\0\0\0\x08", 4);
  for (int i = 0; i < 1000 && !c.closed() && !c.sendFailed(); ++i) {
    c.inOneWrite([&] { c.sendRaw(h2_test::rawFrame(NGHTTP2_RST_STREAM, 0, c.request("GET", "/"), cancel)); });
  }
  EXPECT_TRUE(c.runUntil([&] { return c.closed(); }, 5000ms));
  EXPECT_TRUE(c.goaway().has_value());
  EXPECT_LT(calls.load(), 10);
  // The server's side ends too (after its linger).
  auto until = Clock::now() + 3s;
  while (server.liveSessions() > 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.liveSessions(), 0);
}

TEST(Http2Session, OptionsAsteriskIsAnsweredByTheServer) {
  std::atomic<int> calls{0};
  SessionServer server([&](http::ResponseWriter& w, http::Request&) {
    ++calls;
    w.write("from the handler");
  });
  Client c(server.port());
  int32_t id = c.request("OPTIONS", "*");
  ASSERT_TRUE(c.finish(id));
  EXPECT_EQ(c.response(id).status, 200);
  EXPECT_EQ(c.response(id).header("content-length"), "0");
  EXPECT_EQ(c.response(id).body, "");
  EXPECT_EQ(calls.load(), 0);
}

// Streams reset while they wait for a handler slot (every slot taken by handlers of streams reset
// earlier) never run and are let go at once: once the running handlers end, the connection is idle
// and times out like any other.
TEST(Http2Session, StreamsResetWhileWaitingForAHandlerAreLetGo) {
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  SessionServer server(
      [&](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/block") {
          ++running;
          http::BlockingScope blocked;
          while (!release) std::this_thread::sleep_for(5ms);
        }
        w.write("x");
      },
      [](http::ServerOptions& o) { o.idleTimeout = 300ms; });
  Client c(server.port());
  std::vector<int32_t> blocking;
  for (uint32_t i = 0; i < http::h2::kMaxConcurrentStreams; ++i) blocking.push_back(c.request("GET", "/block"));
  c.runUntil([&] { return running == static_cast<int>(http::h2::kMaxConcurrentStreams); });
  for (int32_t id : blocking) c.reset(id);
  std::vector<int32_t> waiting;
  for (int i = 0; i < 5; ++i) waiting.push_back(c.request("POST", "/waits", {}, std::string(100000, 'w')));
  c.runUntil([] { return false; }, 200ms);
  for (int32_t id : waiting) c.reset(id);
  c.runUntil([] { return false; }, 100ms);
  release = true;
  EXPECT_TRUE(c.runUntil([&] { return c.goaway().has_value(); }, 3000ms));
}

TEST(Http2Session, APeerThatNeverOpensItsWindowIsCutAtTheWriteTimeout) {
  testing_support::TempDir dir;
  const std::string path = dir.sparse("file.bin", 1 << 20);
  std::atomic<int> writeResult{-1};
  SessionServer server(
      [&](http::ResponseWriter& w, http::Request& r) {
        bool ok = true;
        if (r.path == "/file") {
          w.header().set("Content-Length", std::to_string(1 << 20));
          int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          ok = w.writeFile(fd, 0, 1 << 20);
          ::close(fd);
        } else {
          for (int i = 0; i < 64 && ok; ++i) ok = w.write(std::string(16384, 'z'));
        }
        writeResult = ok ? 1 : 0;
      },
      [](http::ServerOptions& o) { o.writeTimeout = 500ms; });
  for (const char* target : {"/writes", "/file"}) {
    SCOPED_TRACE(target);
    writeResult = -1;
    Client c(server.port(), {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});
    auto start = Clock::now();
    int32_t id = c.request("GET", target);
    ASSERT_TRUE(c.finish(id, 5000ms));
    EXPECT_TRUE(c.response(id).resetCode.has_value());
    EXPECT_TRUE(c.runUntil([&] { return writeResult.load() != -1; }, 2000ms));
    // A file's rest waits with its stream, not its handler: the handler had returned at once.
    EXPECT_EQ(writeResult.load(), std::string_view(target) == "/file" ? 1 : 0);
    EXPECT_LT(Clock::now() - start, 3s);
  }
}

TEST(Http2Session, TimeOuts) {
  SessionServer server(respond, [](http::ServerOptions& o) {
    o.readTimeout = 300ms;
    o.idleTimeout = 300ms;
  });
  {
    // A body that never comes ends in the read time-out, which the handler sees.
    Client c(server.port());
    int32_t id = c.openUpload("/request");
    ASSERT_TRUE(c.finish(id, 3000ms));
    EXPECT_EQ(c.response(id).body, "POST /request? host=localhost cookie= version=2 length=-1 body=0 error=i/o timeout");
  }
  {
    // An idle connection is told GOAWAY and closed.
    Client c(server.port());
    auto start = Clock::now();
    EXPECT_TRUE(c.runUntil([&] { return c.closed(); }, 3000ms));
    EXPECT_EQ(c.goaway(), std::optional<uint32_t>(NGHTTP2_NO_ERROR));
    EXPECT_GE(Clock::now() - start, 250ms);
  }
}

// A handler that answers without reading the body: the server drops what still comes, and the stream
// ends when the client ends it (no reset racing the client's last frames), unless the rest is longer
// than the drain limit or does not come within the read time-out; then the client is asked to stop.
TEST(Http2Session, AnUnreadBodyIsDroppedWithinLimits) {
  SessionServer server(respond, [](http::ServerOptions& o) { o.readTimeout = 500ms; });
  struct Case {
    const char* name;
    std::optional<size_t> rest;  // none: the body never ends
    bool reset;
  } cases[] = {
      {"a small rest", 1000, false},
      {"a rest past the drain limit", 1 << 20, true},
      {"a rest that never comes", std::nullopt, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(server.port());
    int32_t id = c.openUpload("/small");
    ASSERT_TRUE(c.runUntil([&] { return c.response(id).ended; }));
    EXPECT_EQ(c.response(id).body, "hello");
    if (k.rest) c.finishUpload(id, std::string(*k.rest, 'r'));
    c.runUntil([&] { return c.response(id).resetCode.has_value(); }, 1500ms);
    if (k.reset) {
      EXPECT_EQ(c.response(id).resetCode, std::optional<uint32_t>(NGHTTP2_NO_ERROR));
    } else {
      EXPECT_FALSE(c.response(id).resetCode.has_value());
    }
    int32_t next = c.request("GET", "/small");
    ASSERT_TRUE(c.finish(next));
    EXPECT_EQ(c.response(next).body, "hello");
  }
}

TEST(Http2Session, HeadersPastTheHeadLimitAreRefused) {
  std::atomic<int> calls{0};
  SessionServer server(
      [&](http::ResponseWriter& w, http::Request&) {
        ++calls;
        w.write("x");
      },
      [](http::ServerOptions& o) { o.maxHeaderBytes = 1024; });
  Client c(server.port());
  int32_t id = c.request("GET", "/", {{"x-big", std::string(8000, 'b')}});
  ASSERT_TRUE(c.finish(id));
  EXPECT_EQ(c.response(id).status, 431);
  int32_t ok = c.request("GET", "/", {{"x-small", "s"}});
  ASSERT_TRUE(c.finish(ok));
  EXPECT_EQ(c.response(ok).status, 200);
  EXPECT_EQ(calls.load(), 1);
}

TEST(Http2Session, GracefulShutdownLetsRunningStreamsFinish) {
  std::atomic<bool> started{false};
  SessionServer server([&](http::ResponseWriter& w, http::Request&) {
    started = true;
    http::BlockingScope blocked;
    std::this_thread::sleep_for(400ms);
    w.write("finished");
  });
  Client c(server.port());
  Client idle(server.port());
  int32_t id = c.request("GET", "/");
  ASSERT_TRUE(c.runUntil([&] { return started.load(); }));
  std::atomic<bool> closedInTime{false};
  std::thread stopper([&] { closedInTime = server.shutdown(5000ms); });
  ASSERT_TRUE(c.finish(id, 5000ms));
  EXPECT_EQ(c.response(id).body, "finished");
  EXPECT_TRUE(c.runUntil([&] { return c.closed(); }, 5000ms));
  EXPECT_EQ(c.goaway(), std::optional<uint32_t>(NGHTTP2_NO_ERROR));
  EXPECT_TRUE(idle.runUntil([&] { return idle.closed(); }, 5000ms));
  stopper.join();
  EXPECT_TRUE(closedInTime.load());
}

}  // namespace
