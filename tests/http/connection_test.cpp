// Connections: keep-alive, pipelining, request bodies, malformed and smuggling-shaped requests.
#include <gtest/gtest.h>

#include <thread>

#include "http_test_support.h"

namespace {

using namespace http_test;
using testing_support::HttpResponse;

// Answers with what it saw of the request; "/body" reads the whole body first.
void echo(http::ResponseWriter& w, http::Request& r) {
  // Both strings stay empty on other paths, so an empty X-Error there means that nothing was read,
  // while on "/body" it means that the body was read to its end.
  std::string body;
  std::string error;
  if (r.path == "/body" || r.path == "/form") {
    // readAll fills body and returns its error as text, empty on success. Reading comes before the
    // headers are set, so a failure can still be reported in X-Error.
    if (r.path == "/body") error = http::readAll(*r.body, body);
    else body = r.formValue("a") + "|" + r.formValue("q");
  }
  w.header().set("X-Method", r.method);
  w.header().set("X-Path", r.path);
  w.header().set("X-Query", r.rawQuery);
  w.header().set("X-Host", r.host);
  w.header().set("X-Remote", r.remoteAddr);
  // The tests see 0 here for a request without a body and -1 for a chunked one, whose length the
  // head does not tell.
  w.header().set("X-Length", std::to_string(r.contentLength));
  w.header().set("X-Error", error);
  w.write(body);
}

// The path reaches the handler percent-decoded, so "/a%20b/c" becomes "/a b/c", while the query is
// handed over raw and "1%202" keeps its escape. The host keeps its port.
TEST(Connection, RequestFieldsReachTheHandler) {
  TestServer server(echo);
  HttpResponse r = exchange(server.port(), "GET /a%20b/c?x=1%202 HTTP/1.1\r\nHost: example.org:81\r\n\r\n");
  EXPECT_EQ(r.header("X-Method"), "GET");
  EXPECT_EQ(r.header("X-Path"), "/a b/c");
  EXPECT_EQ(r.header("X-Query"), "x=1%202");
  EXPECT_EQ(r.header("X-Host"), "example.org:81");
  // The client's port differs from run to run, so only the start is compared: rfind with position
  // 0 can match nowhere but at the beginning.
  EXPECT_EQ(r.header("X-Remote").rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(r.header("X-Length"), "0");
  // The same length twice is one length.
  HttpResponse twice = exchange(server.port(), "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n"
                                               "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(twice.status, 200);
  EXPECT_EQ(twice.body, "abc");
}

// Three requests go out in one send, so the server has to find where each ends by itself. Taking
// more or fewer than the 5 declared bytes of "hello" would spoil the start of "GET /three".
TEST(Connection, KeepAliveAndPipelinedRequestsAreAnsweredInOrder) {
  TestServer server(echo);
  Client client(server.port());
  client.send(
      "GET /one HTTP/1.1\r\nHost: t\r\n\r\n"
      "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"
      "GET /three HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(parse(client.readResponse()).header("X-Path"), "/one");
  HttpResponse second = parse(client.readResponse());
  EXPECT_EQ(second.header("X-Path"), "/body");
  EXPECT_EQ(second.body, "hello");
  EXPECT_EQ(parse(client.readResponse()).header("X-Path"), "/three");
  // Later, on the same connection.
  client.send("GET /four HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(parse(client.readResponse()).header("X-Path"), "/four");
}

// An idle connection waits by receiving the first bytes of its next request into a small buffer; the
// rest of a longer request, one that trickles in, its body and the client's end all follow from there.
TEST(Connection, RequestsAfterAnIdleWaitArriveWhole) {
  TestServer server(echo);
  Client client(server.port());
  // With 3000 bytes of query and 500 of padding, the head of the long case exceeds 3500 bytes, so
  // one small buffer cannot be expected to hold it.
  const std::string longQuery(3000, 'q');
  struct Case {
    std::string request;
    std::string path, query, body;
  };
  const Case cases[] = {
      {"GET /short HTTP/1.1\r\nHost: t\r\n\r\n", "/short", "", ""},
      {"GET /long?" + longQuery + " HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(500, 'p') + "\r\n\r\n", "/long",
       longQuery, ""},
      {"POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'b'), "/body", "",
       std::string(600, 'b')},
  };
  // All six requests share one connection, so a byte lost or left over by one of them shows up as
  // a failure of a later one.
  for (bool inPieces : {false, true}) {
    for (const Case& c : cases) {
      if (inPieces) {
        // The first piece lands in the idle buffer, the rest comes later.
        client.send(c.request.substr(0, 10));
        // The pause makes it likely that the first 10 bytes are received alone. In all three cases
        // the cut falls inside the request line: "GET /short", "GET /long?" and "POST /body" are
        // 10 bytes each.
        std::this_thread::sleep_for(20ms);
        client.send(c.request.substr(10));
      } else {
        client.send(c.request);
      }
      HttpResponse r = parse(client.readResponse());
      EXPECT_EQ(r.status, 200) << c.path << " in pieces: " << inPieces;
      EXPECT_EQ(r.header("X-Path"), c.path);
      EXPECT_EQ(r.header("X-Query"), c.query);
      EXPECT_EQ(r.body, c.body);
    }
  }
  // The client's end while the connection waits idle closes it.
  client.shutdownWrite();
  EXPECT_TRUE(client.closedByServer());
}

TEST(Connection, ConnectionCloseAndHttp10KeepAlive) {
  TestServer server(echo);
  {
    // HTTP/1.1 keeps a connection open by default, so the client has to ask for the close. The
    // answer repeats it in its own Connection header before the server closes.
    Client client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    HttpResponse r = parse(client.readResponse());
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(client.closedByServer());
  }
  {
    // HTTP/1.0 has the opposite default: the connection stays open only for a request that asks
    // for it. The answer confirms this with "keep-alive" and uses the request's version in its
    // status line. No Host header is needed here.
    Client client(server.port());
    client.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    HttpResponse r = parse(client.readResponse());
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    client.send("GET /b HTTP/1.0\r\n\r\n");
    EXPECT_EQ(parse(client.readResponse()).header("X-Path"), "/b");
    EXPECT_TRUE(client.closedByServer());  // the second did not ask to keep the connection
  }
  {
    // HTTP/1.0 knows no chunked framing: whatever it asked, the connection ends with the answer.
    Client client(server.port());
    // The chunked body is still decoded for the handler, so the answer carries "abc". A second
    // request is sent along to show that the keep-alive wish is not honoured.
    client.send("POST /body HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n0\r\n\r\nGET /b HTTP/1.0\r\n\r\n");
    std::string all = client.readUntilClose();
    EXPECT_EQ(parse(all).body, "abc");
    // The search starts at 5 to step over the "HTTP/1.0" that opens the first answer at position
    // 0; a further hit would be a second status line.
    EXPECT_EQ(all.find("HTTP/1.0", 5), std::string::npos);  // the second request was not served
  }
}

TEST(Connection, ChunkedRequestBody) {
  TestServer server(echo);
  Client client(server.port());
  // A chunk's size counts its data alone: 7 is the length of ", world", and the extension after
  // the semicolon is ignored. The trailer after the last chunk must be consumed too, or "GET
  // /next" would not be found at the start of a line.
  client.send(
      "POST /body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n"
      "GET /next HTTP/1.1\r\nHost: t\r\n\r\n");
  HttpResponse r = parse(client.readResponse());
  EXPECT_EQ(r.body, "hello, world");
  EXPECT_EQ(r.header("X-Length"), "-1");
  EXPECT_EQ(r.header("X-Error"), "");
  EXPECT_EQ(parse(client.readResponse()).header("X-Path"), "/next");
}

TEST(Connection, UrlEncodedFormBody) {
  TestServer server(echo);
  // The value of "a" comes from the body, where "+" turns into a blank and "%21" into "!", and the
  // value of "q" comes from the query string. The body "a=x+y%21" is the declared 8 bytes long.
  HttpResponse r = exchange(server.port(),
                            "POST /form?q=query HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: 8\r\n\r\na=x+y%21");
  EXPECT_EQ(r.body, "x y!|query");
}

TEST(Connection, MalformedRequestsAreRefusedAndClosed) {
  TestServer server(echo);
  // This starts with the line break that ends the status line and finishes with the blank line, so
  // an expected answer is status line + kHeaders + body. There is no Content-Length: the close
  // marks the body's end.
  const std::string kHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string response;  // exact bytes
  };
  // Whatever leaves the body's length in doubt is refused with 400: a length together with chunked
  // in either order, differing lengths, or the list "3, 3", although two equal header lines pass.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. Codings that are not
  // supported get 501, and a well-formed but unsupported version gets 505.
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"no host", "GET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request: missing required Host header" + kHeaders + "400 Bad Request: missing required Host header"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"bad host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
       "HTTP/1.1 400 Bad Request: malformed Host header" + kHeaders + "400 Bad Request: malformed Host header"},
      {"bad absolute authority", "GET http://a\"b<c>/ HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 400 Bad Request: malformed Host header" + kHeaders + "400 Bad Request: malformed Host header"},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"relative target", "GET a/b HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"length and chunked", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"chunked and length", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"differing lengths", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"negative length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"length past 2^63", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 9223372036854775808\r\n\r\n",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"length list", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3, 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"gzip coding", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + kHeaders + "Unsupported transfer encoding"},
      {"two codings", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + kHeaders + "Unsupported transfer encoding"},
      {"version 2", "GET / HTTP/2.0\r\nHost: t\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + kHeaders +
           "505 HTTP Version Not Supported: unsupported protocol version"},
      {"head cut short", "GET / HTTP/1.1\r\nHost: t\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      // A request line that does not end in a version and CRLF is malformed, not of another version.
      {"bare line feeds", "GET / HTTP/1.1\nHost: t\n\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"bare carriage return", "GET / HTTP/1.1\rHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"blank after the version", "GET / HTTP/1.1 \r\nHost: t\r\n\r\n",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"version of two digits", "GET / HTTP/1.10\r\nHost: t\r\n\r\n",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
  };
  // Each case needs a connection of its own, since the server closes it after refusing the
  // request.
  for (const Case& c : cases) {
    Client client(server.port());
    client.send(c.request);
    // This head lacks its final blank line, so the server would go on waiting for the rest. Ending
    // the client's side tells it that nothing more will come.
    if (c.name == "head cut short") client.shutdownWrite();
    // Comparing everything up to the close also proves that no second answer follows the refusal.
    EXPECT_EQ(client.readUntilClose(), c.response) << c.name;
  }
}

TEST(Connection, BadChunkSizeFailsTheBodyReadAndEndsTheConnection) {
  TestServer server(echo);
  Client client(server.port());
  // After the bad chunk comes what a smuggler would want read as a second request.
  client.send(
      "POST /body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "zz\r\nhello\r\n0\r\n\r\n"
      "GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n");
  // "zz" is not a hexadecimal size, so the end of this body cannot be found and nothing after it
  // can be taken for a request. The server has to give up the connection instead of searching for
  // the next one.
  std::string all = client.readUntilClose();
  HttpResponse r = parse(all);
  EXPECT_EQ(r.header("X-Error"), "malformed chunked encoding");
  EXPECT_EQ(r.header("Connection"), "close");
  // echo puts the path into X-Path, so a request for "/smuggled" that reached the handler would
  // leave its path in the bytes read.
  EXPECT_EQ(all.find("/smuggled"), std::string::npos);
}

TEST(Connection, ChunkedBodyArrivingByteByByte) {
  TestServer server(echo);
  Client client(server.port());
  std::string request = "POST /body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nabc\r\n0\r\nTrailer-Field: 1\r\n\r\n";
  // Sending single bytes with a pause between them lets a read end at any point: within the head,
  // a chunk size, a CRLF or the trailer. The decoder must carry its state over from one read to
  // the next.
  for (char c : request) {
    client.send(std::string(1, c));
    std::this_thread::sleep_for(1ms);
  }
  HttpResponse r = parse(client.readResponse());
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(r.header("X-Error"), "");
}

TEST(Connection, HeadTooLargeIs431) {
  // The limit is not exact: the 4000-byte header below exceeds 1000 and is still served, while the
  // 6000-byte one is refused. The cut-off lies somewhere between the two.
  TestServer server(echo, [](http::ServerOptions& o) { o.maxHeaderBytes = 1000; });
  Client client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(6000, 'a') + "\r\n\r\n");
  EXPECT_EQ(client.readUntilClose(),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n431 Request Header Fields Too Large");
  // Within the limit plus its slack, a head is fine.
  HttpResponse ok = exchange(server.port(), "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(4000, 'a') + "\r\n\r\n");
  EXPECT_EQ(ok.status, 200);
}

TEST(Connection, OptionsStarIsAnsweredWithoutTheHandler) {
  int calls = 0;
  // The handler writes nothing, so the 200 for "/x" is the default status. The counter is what
  // tells the two OPTIONS requests apart: "*" addresses the server as a whole and is answered
  // before any handler.
  TestServer server([&](http::ResponseWriter& w, http::Request&) { ++calls; });
  Client client(server.port());
  client.send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string raw = client.readResponse();
  HttpResponse r = parse(raw);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_FALSE(r.hasHeader("Content-Type"));
  EXPECT_EQ(r.body, "");
  client.send("OPTIONS /x HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(parse(client.readResponse()).status, 200);
  EXPECT_EQ(calls, 1);  // only the second
}

TEST(Connection, ExpectContinue) {
  TestServer server(echo);
  {
    // "100 Continue" comes when the handler starts reading the body.
    Client client(server.port());
    // The client holds its 4 bytes back until it is told to continue. If the interim answer did
    // not come, both sides would wait for each other.
    client.send("POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.readResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("data");
    HttpResponse r = parse(client.readResponse());
    EXPECT_EQ(r.body, "data");
    // The body was read to its end, so the connection can be used again after the exchange.
    client.send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(parse(client.readResponse()).header("X-Path"), "/again");
  }
  {
    // A handler that answers without reading: no "100 Continue", and the connection ends.
    Client client(server.port());
    // echo reads no body at this path. The server cannot know whether the client will still send
    // the 4 bytes, so the next bytes could be body or a new request, and closing is the way out of
    // that doubt.
    client.send("POST /nobody HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    HttpResponse r = parse(client.readResponse());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(client.closedByServer());
  }
  {
    Client client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: t\r\nExpect: something-else\r\n\r\n");
    HttpResponse r = parse(client.readUntilClose());
    // An expectation other than 100-continue is answered with 417, and the connection ends.
    EXPECT_EQ(r.status, 417);
    EXPECT_EQ(r.header("Connection"), "close");
  }
}

TEST(Connection, UnreadBodyIsDrainedUpToALimit) {
  TestServer server([](http::ResponseWriter& w, http::Request&) { w.write("ok"); });
  {
    Client client(server.port());
    // The handler ignores the body, so the server itself has to discard the 1000 bytes before it
    // can read the GET behind them. The missing Connection header in the first answer shows that
    // the connection is kept.
    client.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x') +
                "GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(parse(client.readResponse()).header("Connection"), "");
    EXPECT_EQ(parse(client.readResponse()).body, "ok");
  }
  {
    // Too much to read for nothing: the answer says close, and the connection ends.
    Client client(server.port());
    // Ten million bytes are announced and 1000 are sent. A server that insisted on discarding the
    // whole body would wait for bytes that never come.
    client.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10000000\r\n\r\n" + std::string(1000, 'x'));
    HttpResponse r = parse(client.readResponse());
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(client.closedByServer());
  }
}

// Chunked bodies and HTTP/1.0 keep-alive requests: what the handler left of the body decides whether
// the next request on the connection is served, and the head says so.
TEST(Connection, UnreadBodyOfEveryShapeKeepsOrEndsTheConnection) {
  // The handler never touches the body, so the outcome of each case depends on what the server can
  // do with the unread rest.
  TestServer server([](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Length", "2");
    w.write("ok");
  });
  struct Case {
    std::string name;
    std::string request;
    bool kept;
    std::string connection;  // the answer's Connection header
  };
  const Case cases[] = {
      {"chunked, dropped", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true,
       ""},
      {"chunked, malformed", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       false, "close"},
      {"HTTP/1.0 keep-alive, dropped", "POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello",
       true, "keep-alive"},
      {"HTTP/1.0 keep-alive, too large to drop",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 10000000\r\n\r\n" + std::string(1000, 'x'), false,
       "close"},
  };
  for (const Case& c : cases) {
    Client client(server.port());
    // The request that follows tests the promise in the first head. Where the connection is kept
    // it is answered; in the case with the large length its bytes still count as part of the
    // announced body.
    client.send(c.request + "GET /next HTTP/1.1\r\nHost: t\r\n\r\n");
    HttpResponse first = parse(client.readResponse());
    EXPECT_EQ(first.body, "ok") << c.name;
    EXPECT_EQ(first.header("Connection"), c.connection) << c.name;
    if (c.kept) EXPECT_EQ(parse(client.readResponse()).status, 200) << c.name;
    else EXPECT_TRUE(client.closedByServer()) << c.name;
  }
}

TEST(Connection, RefusedBodyClosesTheConnectionAfterTheResponse) {
  // What a body size limit does: it reads a little, refuses the rest and asks for the close.
  TestServer server([](http::ResponseWriter& w, http::Request& r) {
    // Four of the 100 bytes are read. The other 96 would be few enough to discard, as the 1000
    // bytes in UnreadBodyIsDrainedUpToALimit are, so here it is closeAfterResponse that ends the
    // connection.
    char buf[4];
    r.body->read(buf, sizeof buf);
    r.closeAfterResponse();
    w.writeHeader(413);
  });
  Client client(server.port());
  client.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x') +
              "GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string all = client.readUntilClose();
  HttpResponse r = parse(all);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(all.find("HTTP/1.1", 5), std::string::npos);  // the second request was not served
}

TEST(Connection, AHandlerThatThrowsOnlyLosesItsConnection) {
  // The log capture is declared before the server, so it is destroyed after it and still there for
  // whatever the server logs while stopping.
  LogCapture log;
  TestServer server([](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/throw") throw std::runtime_error("boom");
    w.write("fine");
  });
  Client client(server.port());
  client.send("GET /throw HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(client.closedByServer());
  // The message may be written after the client has seen the close, so the test waits for it. The
  // client's port varies and is left out.
  EXPECT_TRUE(log.waitFor("http: panic serving 127.0.0.1:"));
  // exchange is given just the port and not the broken client, so this request shows that the
  // server still accepts and serves others.
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\nHost: t\r\n\r\n").body, "fine");
}

}  // namespace
