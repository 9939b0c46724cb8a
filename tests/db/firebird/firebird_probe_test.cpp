// The start-up probe of the Firebird port: its log lines, and what a listening server sees of it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

#include "db/firebird/firebird_probe.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using ::testing::HasSubstr;

// Everything the logger writes to standard error while `action` runs.
template <typename F>
std::string capturedLog(F action) {
  testing_support::TempDir dir;
  std::string path = dir.file("log");
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Redirects descriptor 2 itself, so output is caught however the logger writes to it. This holds
  // for the whole process: anything other threads print meanwhile lands in the file too.
  int saved = ::dup(2);
  ::dup2(file, 2);
  action();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  // The text is read before the temporary folder goes out of scope.
  return testing_support::readFile(path);
}

int listenOnLoopback(int& port) {
  // The port in the address stays 0, which lets the system pick a free one. It is known only after
  // bind, so getsockname asks for it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

const std::string kFire = "\xF0\x9F\x94\xA5 Firebird SQL: ";

TEST(FirebirdProbe, AListeningServerIsReportedActiveAndSeesNoData) {
  int port = 0;
  int listener = listenOnLoopback(port);
  // Starts with a text that fails the check if no connection is ever accepted. The server thread
  // writes it and the test reads it only after join, so no lock is needed.
  std::string received = "not accepted";
  std::thread server([&] {
    int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    char buffer[16];
    ssize_t n = ::read(connection, buffer, sizeof buffer);  // returns 0 when the peer closed without data
    received = n == 0 ? "" : "unexpected bytes or error";
    ::close(connection);
  });
  Config config;
  config.FbEnabled = true;
  config.FbHost = "127.0.0.1:" + std::to_string(port);
  std::string log = capturedLog([&] { probeFirebird(config); });
  server.join();
  ::close(listener);
  EXPECT_EQ(received, "");
  EXPECT_THAT(log, HasSubstr(kFire + "verifica " + config.FbHost + "...\n"));
  EXPECT_THAT(log, HasSubstr(kFire + "\xE2\x9C\x85 attivo su " + config.FbHost + "\n"));
  // Exactly two lines means that neither of the warnings was logged as well.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST(FirebirdProbe, NothingListeningGivesTheTwoWarnings) {
  int port = 0;
  ::close(listenOnLoopback(port));  // the port is free again: connections are refused
  // Covers a refused port, a host without a port and an empty host. The first line repeats the
  // setting as written, so an empty host leaves nothing before the dots.
  for (std::string host : {"127.0.0.1:" + std::to_string(port), std::string("localhost"), std::string("")}) {
    Config config;
    config.FbEnabled = true;
    config.FbHost = host;
    std::string log = capturedLog([&] { probeFirebird(config); });
    EXPECT_THAT(log, HasSubstr(kFire + "verifica " + host + "...\n")) << host;
    EXPECT_THAT(log, HasSubstr(kFire + "\xE2\x9A\xA0\xEF\xB8\x8F server non raggiungibile\n")) << host;
    EXPECT_THAT(log, HasSubstr(kFire + "le applicazioni che lo richiedono daranno errore\n")) << host;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << host;
  }
}

}  // namespace
}  // namespace brevant
