// Listen addresses: which texts name an address to listen on, and where a server given one listens.
#include <gtest/gtest.h>

#include "http/listener.h"
#include "http_test_support.h"

namespace {

using namespace http_test;

TEST(Listener, ListenAddressesAreIpAddressesOnly) {
  // The second text is the normal form expected back: brackets dropped and hex digits in lower
  // case, while an IPv4-mapped address keeps its dotted tail.
  const std::pair<std::string, std::string> accepted[] = {
      {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}, {"::1", "::1"}, {"::", "::"},
      {"[::1]", "::1"},           {"2001:DB8::1", "2001:db8::1"},         {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
  };
  for (const auto& [text, address] : accepted) {
    auto parsed = http::parseListenAddress(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->to_string(), address);
  }
  // Covers an empty text, a host name, an octet above 255, ports, too few octets, a leading space
  // and an unclosed bracket.
  for (const std::string text : {"", "localhost", "127.0.0.256", "127.0.0.1:80", "[::1]:80", "1.2.3", " ::1", "[::1"})
    EXPECT_FALSE(http::parseListenAddress(text).has_value()) << text;
}

TEST(Listener, AServerGivenAnAddressListensThereAndNamesItInErrors) {
  TestServer server([](http::ResponseWriter& w, http::Request&) { w.write("ok"); },
                    [](http::ServerOptions& o) { o.address = "127.0.0.1"; });
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\nHost: t\r\n\r\n").body, "ok");

  // The same address and port again: the error names both, as the start-up line shows it.
  std::string port = std::to_string(server.port());
  // The first server is still alive and holds the port, so this one's bind fails and serveResult()
  // returns without a shutdown.
  TestServer second([](http::ResponseWriter&, http::Request&) {},
                    [&port](http::ServerOptions& o) {
                      o.address = "127.0.0.1";
                      o.port = port;
                    });
  EXPECT_EQ(second.serveResult().error, "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
  TestServer invalid([](http::ResponseWriter&, http::Request&) {},
                     [](http::ServerOptions& o) { o.address = "example.org"; });
  // The port is still "0" here, and the message names only the address, unlike the bind error
  // above, which has both.
  EXPECT_EQ(invalid.serveResult().error, "listen tcp: address example.org: invalid IP address");
}

}  // namespace
