/*
 * Checks the port line of the startup text and the mapping of a Config to http::ServerOptions.
 * Both work on plain values, so no server is started.
 */
#include <gtest/gtest.h>

#include "app/lifecycle.h"

namespace brevant {
namespace {

TEST(Lifecycle, PortLineLabelsOnlyTheExactStandardTexts) {
  // The port is compared as text, not as a number: "080" is not "80", so it gets the custom label.
  const std::pair<const char*, const char*> cases[] = {
      {"80", "* Porta: 80 (default)"},
      {"443", "* Porta: 443 (default)"},
      {"8080", "* Porta: 8080 (personalizzata)"},
      {"080", "* Porta: 080 (personalizzata)"},
      {"", "* Porta:  (personalizzata)"},
  };
  for (const auto& [port, line] : cases) EXPECT_EQ(portLine(port), line);
}

TEST(Lifecycle, ServerOptionsFollowTheRecord) {
  Config plain;
  plain.Port = "8081";
  plain.ReadTimeout = 0;
  // Zero and negative timeouts keep their count: neither is clamped nor replaced by a default.
  plain.WriteTimeout = -5'000'000'000;
  http::ServerOptions o = serverOptions(plain);
  EXPECT_EQ(o.port, "8081");
  EXPECT_EQ(o.readTimeout.count(), 0);
  EXPECT_EQ(o.writeTimeout.count(), -5'000'000'000);
  EXPECT_EQ(o.idleTimeout, std::chrono::seconds(120));
  EXPECT_EQ(o.maxHeaderBytes, 1u << 20);
  EXPECT_FALSE(o.useTls);

  Config tls;
  tls.UseHTTPS = true;
  tls.CertFile = "c.pem";
  tls.KeyFile = "k.pem";
  o = serverOptions(tls);
  EXPECT_TRUE(o.useTls);
  EXPECT_EQ(o.certFile, "c.pem");
  EXPECT_EQ(o.keyFile, "k.pem");
  // This record leaves its timeouts alone, so 15 and 30 seconds are the defaults.
  EXPECT_EQ(o.readTimeout, std::chrono::seconds(15));
  EXPECT_EQ(o.writeTimeout, std::chrono::seconds(30));
}

}  // namespace
}  // namespace brevant
