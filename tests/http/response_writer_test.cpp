// The response writer rules, checked on the bytes a real client receives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "http_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace http_test;
using testing_support::HttpResponse;

// Builds an HTTP/1.1 GET. The extra text must consist of whole header lines, each with its own
// CRLF, because the blank line that ends the head is appended directly after it.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// The paths share one handler so that the replies can be fetched in turn over a single connection.
// Output is held back until it outgrows the buffer or the handler returns, which is what lets
// short replies carry an exact length.
TEST(ResponseWriter, HeadersAndLengthFollowWhatTheHandlerDid) {
  TestServer server([](http::ResponseWriter& w, http::Request& r) {
    const std::string& p = r.path;
    if (p == "/nothing") return;
    if (p == "/small") {
      // Two writes, one length: 6 + 5 bytes are counted together as 11 because nothing has gone
      // out yet.
      w.write("hello ");
      w.write("world");
    } else if (p == "/html") {
      w.write("<html><body>x</body></html>");
    } else if (p == "/typed") {
      // The lower-case name must be found as Content-Type, otherwise sniffing would add a second
      // type next to the JSON one.
      w.header().set("content-type", "application/json");
      w.write("{}");
    } else if (p == "/status") {
      w.writeHeader(201);
      w.header().set("X-Late", "ignored");  // after the commit: no effect
    } else if (p == "/late-header") {
      w.write("x");
      w.header().set("X-Late", "ignored");
    } else if (p == "/bad-name") {
      // A space is not allowed in a header name, so this field is left out while the valid one
      // beside it still goes out.
      w.header().set("Bad Name", "v");
      w.header().set("X-Good", "v");
      // CR and LF turn into one space each, giving "a  Injected: 1" with two spaces. The text
      // stays inside the value and never starts a header line of its own.
      w.header().set("X-Multi", "a\r\nInjected: 1");
    } else if (p == "/large") {
      // 3000 bytes do not fit in the held output, so the head leaves before the total is known and
      // the body must be chunked. The next path writes exactly 2048 bytes, which still fit and get
      // a length.
      w.write(std::string(3000, 'a'));
    } else if (p == "/at-limit") {
      w.write(std::string(2048, 'a'));
    } else if (p == "/no-body-status") {
      w.writeHeader(304);
      w.write("dropped");
    } else if (p == "/empty-write") {
      w.header().set("X-Before", "1");
      // An empty write sends no body bytes but still commits the header: X-After comes too late,
      // whereas the length can still be computed as 0 at the end.
      w.write("");
      w.header().set("X-After", "1");
    }
  });
  struct Case {
    std::string target;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;  // "" value: must be absent
    std::string body;
  };
  const std::string big(3000, 'a');
  const Case cases[] = {
      {"/nothing", 200, {{"Content-Length", "0"}, {"Content-Type", ""}, {"Transfer-Encoding", ""}}, ""},
      {"/small", 200, {{"Content-Length", "11"}, {"Content-Type", "text/plain; charset=utf-8"}}, "hello world"},
      {"/html", 200, {{"Content-Type", "text/html; charset=utf-8"}}, "<html><body>x</body></html>"},
      {"/typed", 200, {{"Content-Type", "application/json"}, {"Content-Length", "2"}}, "{}"},
      {"/status", 201, {{"X-Late", ""}, {"Content-Length", "0"}}, ""},
      {"/late-header", 200, {{"X-Late", ""}}, "x"},
      {"/bad-name", 200, {{"Bad Name", ""}, {"X-Good", "v"}, {"X-Multi", "a  Injected: 1"}, {"Injected", ""}}, ""},
      {"/large", 200, {{"Transfer-Encoding", "chunked"}, {"Content-Length", ""}}, big},
      {"/at-limit", 200, {{"Content-Length", "2048"}, {"Transfer-Encoding", ""}}, std::string(2048, 'a')},
      {"/no-body-status", 304, {{"Content-Length", ""}, {"Content-Type", ""}}, ""},
      {"/empty-write", 200, {{"X-Before", "1"}, {"X-After", ""}, {"Content-Length", "0"}}, ""},
  };
  // Sharing the connection makes framing mistakes visible: a reply with too many or too few body
  // bytes would spoil the one read after it.
  Client client(server.port());  // one keep-alive connection for all of them
  for (const Case& c : cases) {
    client.send(get(c.target));
    HttpResponse r = parse(client.readResponse());
    EXPECT_EQ(r.status, c.status) << c.target;
    for (const auto& [name, value] : c.headers) {
      if (value.empty()) EXPECT_FALSE(r.hasHeader(name)) << c.target << " " << name;
      else EXPECT_EQ(r.header(name), value) << c.target << " " << name;
    }
    EXPECT_FALSE(r.header("Date").empty()) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST(ResponseWriter, DeclaredLengthIsHeldTo) {
  TestServer server([](http::ResponseWriter& w, http::Request& r) {
    // The declared length acts as a limit on the writes. The first one fills it with 5 bytes; the
    // second is refused as a whole, so none of its bytes reach the client.
    w.header().set("Content-Length", "5");
    EXPECT_TRUE(w.write("12345"));
    EXPECT_FALSE(w.write("more"));  // past the declared length: refused
  });
  Client client(server.port());
  client.send(get("/"));
  HttpResponse r = parse(client.readResponse());
  EXPECT_EQ(r.header("Content-Length"), "5");
  EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
  EXPECT_EQ(r.body, "12345");
  // The handler's output did not match its length: the connection is not used again.
  EXPECT_TRUE(client.closedByServer());
}

TEST(ResponseWriter, StatusCodesAreCheckedAndASecondStatusIsLogged) {
  LogCapture log;
  // Filled in by the handler and read after exchange() has returned the reply, by which time the
  // handler has made its first call.
  std::optional<std::string> refused;
  TestServer server([&](http::ResponseWriter& w, http::Request&) {
    refused = w.writeHeader(99);
    // Stops here if 99 was wrongly accepted; refused is then empty and the comparison after the
    // exchange reports it.
    if (!refused) return;
    EXPECT_EQ(w.writeHeader(1000), "invalid WriteHeader code 1000");
    // Status 0 means that nothing is committed. Refused codes leave it so, and the 404 below can
    // still become the real status.
    EXPECT_EQ(w.status(), 0);
    w.writeHeader(404);
    EXPECT_EQ(w.status(), 404);
    EXPECT_TRUE(w.headerWritten());
    // A second status yields no error string, only a log line, and the reply keeps its 404.
    EXPECT_EQ(w.writeHeader(500), std::nullopt);
    EXPECT_EQ(w.writeHeader(5000), std::nullopt);  // after the commit even a bad code is only superfluous
  });
  HttpResponse r = exchange(server.port(), get("/"));
  EXPECT_EQ(refused, "invalid WriteHeader code 99");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(log.waitFor("http: superfluous response.WriteHeader call"));
}

TEST(ResponseWriter, InformationalResponsesGoOutAtOnceWithTheHeadersSoFar) {
  TestServer server([](http::ResponseWriter& w, http::Request&) {
    w.header().set("Link", "</style.css>; rel=preload");
    // An interim status does not commit the header map, so X-Final, set afterwards, still reaches
    // the final reply.
    w.writeHeader(103);
    w.header().set("X-Final", "1");
    w.write("done");
  });
  Client client(server.port());
  client.send(get("/"));
  // The two replies arrive one after the other on the same connection, so the first read must stop
  // at the end of the 103 head.
  HttpResponse early = parse(client.readResponse());
  EXPECT_EQ(early.statusLine, "HTTP/1.1 103 Early Hints");
  EXPECT_EQ(early.header("Link"), "</style.css>; rel=preload");
  HttpResponse last = parse(client.readResponse());
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.header("X-Final"), "1");
  EXPECT_EQ(last.body, "done");
  // An HTTP/1.0 client knows no interim answers: it would take the 103 for the response.
  Client old(server.port());
  // The same handler runs, but its 103 must be swallowed: the first thing this client reads is the
  // final 200.
  old.send("GET / HTTP/1.0\r\n\r\n");
  HttpResponse only = parse(old.readResponse());
  EXPECT_EQ(only.statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(only.header("X-Final"), "1");
  EXPECT_EQ(only.body, "done");
}

// Values and framing come from the handler's map only as the server allows: control bytes become
// spaces (a tab stays), Transfer-Encoding is the server's, Content-Length only the number it holds,
// and a 101 is never sent since no protocol upgrade is offered.
TEST(ResponseWriter, HandlersCannotPutControlBytesOrFramingOnTheWire) {
  LogCapture log;
  TestServer server([](http::ResponseWriter& w, http::Request& r) {
    const std::string& p = r.path;
    if (p == "/controls") {
      // The explicit size of 12 is needed because the value holds a NUL, where a plain C string
      // would end. The literal is split after \x01 since a following a would be read as another
      // hex digit. The control bytes become spaces and the spaces at both ends are gone on
      // arrival, leaving "a b [1m \tc".
      w.header().set("X-Controls", std::string("\x01" "a\0b\x1b[1m\x7f\tc\x1f", 12));
    } else if (p == "/coding") {
      // The handler's gzip is discarded; 3000 bytes exceed the held output, so the server puts its
      // own chunked there.
      w.header().set("Transfer-Encoding", "gzip");
      w.write(std::string(3000, 'g'));
    } else if (p == "/coding-and-length") {
      w.header().set("Transfer-Encoding", "chunked");
      // Only the number counts: 0005 is sent as 5. With a valid length the handler's chunked is
      // dropped too, as a message must not carry both.
      w.header().set("Content-Length", "0005");
      w.write("hello");
    } else if (p == "/two-lengths") {
      // The first of two lengths wins and the second is not sent, so the client sees 2, which
      // matches the body hi.
      w.header().add("Content-Length", "2");
      w.header().add("Content-Length", "20");
      w.write("hi");
    } else if (p == "/switch") {
      w.header().set("Upgrade", "websocket");
      w.header().set("Connection", "Upgrade");
      // The ignored 101 returns no error and leaves the status at 0, so the write that follows
      // commits an ordinary 200.
      EXPECT_EQ(w.writeHeader(101), std::nullopt);
      EXPECT_EQ(w.status(), 0);
      w.write("still http");
    }
  });
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // "" value: must be absent
    std::string body;
  };
  const Case cases[] = {
      {"/controls", {{"X-Controls", "a b [1m \tc"}}, ""},
      {"/coding", {{"Transfer-Encoding", "chunked"}, {"Content-Length", ""}}, std::string(3000, 'g')},
      {"/coding-and-length", {{"Transfer-Encoding", ""}, {"Content-Length", "5"}}, "hello"},
      {"/two-lengths", {{"Content-Length", "2"}}, "hi"},
      {"/switch", {{"Upgrade", "websocket"}}, "still http"},
  };
  for (const Case& c : cases) {
    Client client(server.port());
    // Asking for a close lets readUntilClose() return the complete raw bytes, which the failure
    // messages print.
    client.send(get(c.target, "Connection: close\r\n"));
    std::string raw = client.readUntilClose();
    HttpResponse r = parse(raw);
    EXPECT_EQ(r.status, 200) << c.target << "\n" << raw;
    // Counts framing lines over the whole head, so a duplicate Content-Length is caught as well as
    // a mix of both kinds. Exactly one must remain.
    int framing = 0;
    for (const auto& [name, value] : r.headers) framing += name == "Transfer-Encoding" || name == "Content-Length";
    EXPECT_EQ(framing, 1) << c.target << "\n" << raw;
    for (const auto& [name, value] : c.headers) {
      if (value.empty()) EXPECT_FALSE(r.hasHeader(name)) << c.target << " " << name;
      else EXPECT_EQ(r.header(name), value) << c.target << " " << name;
    }
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  EXPECT_TRUE(log.waitFor("http: WriteHeader(101) ignored"));
}

TEST(ResponseWriter, StandardErrorReplyBeforeAndAfterOutput) {
  LogCapture log;
  TestServer server([](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/after") w.write("partial ");
    // Before any output this 99 would contradict the error text, so the reply has to carry 10
    // instead: nine letters and spaces of Not Found plus the newline. After output the head has
    // been committed and the value has no effect.
    w.header().set("Content-Length", "99");
    http::error(w, "Not Found", 404);
  });
  HttpResponse before = exchange(server.port(), get("/before"));
  EXPECT_EQ(before.status, 404);
  EXPECT_EQ(before.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(before.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(before.header("Content-Length"), "10");
  EXPECT_EQ(before.body, "Not Found\n");

  // Once "partial " is written the status stays 200 and the error headers are lost, but the error
  // text is still appended to the body.
  HttpResponse after = exchange(server.port(), get("/after"));
  EXPECT_EQ(after.status, 200);
  EXPECT_FALSE(after.hasHeader("X-Content-Type-Options"));
  EXPECT_EQ(after.body, "partial Not Found\n");
  EXPECT_TRUE(log.waitFor("superfluous"));
}

TEST(ResponseWriter, HeadAndHttp10) {
  // 5000 bytes are more than the server holds back, so no length is known when the head goes out:
  // HTTP/1.1 gets chunks and HTTP/1.0 neither chunks nor a length.
  TestServer server([](http::ResponseWriter& w, http::Request&) { w.write(std::string(5000, 'z')); });
  {
    Client client(server.port());
    client.send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\n");
    // The true argument tells the reader that this answers a HEAD, so it must not wait for a body.
    std::string raw = client.readResponse(true);
    EXPECT_EQ(raw.find("zzz"), std::string::npos);
    EXPECT_EQ(parse(raw, true).status, 200);
    // The connection stays usable: no stray body bytes follow.
    client.send(get("/"));
    EXPECT_EQ(parse(client.readResponse()).body.size(), 5000u);
  }
  {
    // HTTP/1.0 cannot take chunks: the body ends with the connection.
    Client client(server.port());
    client.send("GET / HTTP/1.0\r\n\r\n");
    std::string raw = client.readUntilClose();
    HttpResponse r = parse(raw);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
    EXPECT_FALSE(r.hasHeader("Content-Length"));
    EXPECT_EQ(r.body.size(), 5000u);
  }
}

TEST(ResponseWriter, WriteFileSendsTheRangeAndSniffs) {
  testing_support::TempDir dir;
  std::string big(300000, 'q');
  // The eight leading bytes are the PNG signature, enough for the type to be sniffed from file
  // content. They also count towards the size, which makes 300008 bytes.
  std::string bigPath = dir.write("big.bin", "\x89PNG\x0D\x0A\x1A\x0A" + big);
  std::string smallPath = dir.write("small.txt", "0123456789");
  TestServer server([&](http::ResponseWriter& w, http::Request& r) {
    bool isBig = r.path == "/big";
    int fd = ::open(isBig ? bigPath.c_str() : smallPath.c_str(), O_RDONLY);
    if (isBig) {
      w.header().set("Content-Length", std::to_string(8 + big.size()));
      w.writeFile(fd, 0, static_cast<int64_t>(8 + big.size()));
    } else if (r.path == "/range") {
      // Offset 2 and length 5 select "23456". No length was declared, yet the reply carries 5
      // because the output is small enough to be held.
      w.writeFile(fd, 2, 5);
    } else if (r.path == "/shrunk") {
      w.header().set("Content-Length", "20");
      // The call reports failure after the 10 available bytes, and the promised 20 can no longer
      // be met.
      EXPECT_FALSE(w.writeFile(fd, 0, 20));  // the file has 10 bytes only
    }
    ::close(fd);
  });
  Client client(server.port());
  client.send(get("/big"));
  HttpResponse r = parse(client.readResponse());
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  EXPECT_EQ(r.body.size(), 8 + big.size());
  EXPECT_EQ(r.body.substr(8), big);
  client.send(get("/range"));
  HttpResponse range = parse(client.readResponse());
  EXPECT_EQ(range.body, "23456");
  EXPECT_EQ(range.header("Content-Length"), "5");
  EXPECT_EQ(range.header("Content-Type"), "text/plain; charset=utf-8");

  // A file shorter than announced: what there is goes out, then the connection closes.
  Client shrunk(server.port());
  shrunk.send(get("/shrunk"));
  // Reads raw bytes up to the close because the reply never reaches its announced length.
  std::string raw = shrunk.readUntilClose();
  EXPECT_NE(raw.find("\r\n\r\n0123456789"), std::string::npos);
  EXPECT_TRUE(shrunk.closedByServer());
}

}  // namespace
