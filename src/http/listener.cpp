#include "http/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "http/transport.h"

namespace http {

namespace asio = boost::asio;

namespace {

// The port number of `port`: decimal digits, or a service name known to the system. "" means any.
std::variant<unsigned short, std::string> resolvePort(const std::string& port) {
  if (port.empty()) return static_cast<unsigned short>(0);
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec == std::errc() && end == port.data() + port.size()) {
    if (value > 65535) return "listen tcp: address " + port + ": invalid port";
    return static_cast<unsigned short>(value);
  }
  if (ec == std::errc::result_out_of_range) return "listen tcp: address " + port + ": invalid port";
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(port.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found)
    return static_cast<unsigned short>(ntohs(static_cast<uint16_t>(found->s_port)));
  return "listen tcp: lookup tcp/" + port + ": unknown port";
}

int openSocket(int family, unsigned short port, std::string& error, const std::string& portText) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = "listen tcp :" + portText + ": socket: " + errnoText(errno);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Accepted connections inherit these, which spares every connection its own system calls: no
  // delay for small writes, and dead peers of idle or stalled connections found after a while.
  int idle = 15, interval = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  int rc;
  if (family == AF_INET6) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (rc != 0) {
    error = "listen tcp :" + portText + ": bind: " + errnoText(errno);
    ::close(fd);
    return -1;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    error = "listen tcp :" + portText + ": listen: " + errnoText(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::variant<asio::ip::tcp::acceptor, std::string> openListener(asio::io_context& io, const std::string& port) {
  using Result = std::variant<asio::ip::tcp::acceptor, std::string>;
  auto number = resolvePort(port);
  if (number.index() == 1) return Result(std::in_place_index<1>, std::get<1>(number));
  std::string error;
  int fd = openSocket(AF_INET6, std::get<0>(number), error, port);
  asio::ip::tcp protocol = asio::ip::tcp::v6();
  if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL || errno == EPROTONOSUPPORT)) {
    // No IPv6 on this machine: IPv4 alone.
    error.clear();
    fd = openSocket(AF_INET, std::get<0>(number), error, port);
    protocol = asio::ip::tcp::v4();
  }
  if (fd < 0) return Result(std::in_place_index<1>, error);
  boost::system::error_code ec;
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return Result(std::in_place_index<1>, "listen tcp :" + port + ": " + ec.message());
  }
  return Result(std::in_place_index<0>, std::move(acceptor));
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace http
