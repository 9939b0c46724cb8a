#include "http/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/system_error.h"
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

// Where to listen and how error texts name it ("listen tcp :8080", "listen tcp [::1]:8080").
struct ListenPlace {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET6;
  std::string label;
};

// Every interface: IPv6 with IPv4 mapped in, or IPv4 alone.
ListenPlace everyInterface(int family, unsigned short port, const std::string& portText) {
  ListenPlace place;
  place.family = family;
  place.label = "listen tcp :" + portText;
  if (family == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(place.address);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    place.length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(place.address);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    place.length = sizeof a;
  }
  return place;
}

ListenPlace oneAddress(const asio::ip::address& ip, unsigned short port, const std::string& portText) {
  asio::ip::tcp::endpoint endpoint(ip, port);
  ListenPlace place;
  place.family = ip.is_v6() ? AF_INET6 : AF_INET;
  place.length = static_cast<socklen_t>(endpoint.size());
  std::memcpy(&place.address, endpoint.data(), endpoint.size());
  place.label = ip.is_v6() ? "listen tcp [" + ip.to_string() + "]:" + portText
                           : "listen tcp " + ip.to_string() + ":" + portText;
  return place;
}

int openSocket(const ListenPlace& place, std::string& error) {
  int fd = ::socket(place.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = place.label + ": socket: " + brevant::systemErrorReason(errno);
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
#ifdef TCP_DEFER_ACCEPT
  // A connection is handed over once its first bytes are there (clients send the request or the TLS
  // hello at once), so it is answered without waiting in the loop's epoll set first: no failed read,
  // no registration. A client that stays silent is handed over after about a second anyway.
  int deferSeconds = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
#endif
  if (place.family == AF_INET6) {
    // "::" takes IPv4 clients too, whatever the system's default.
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&place.address), place.length) != 0) {
    error = place.label + ": bind: " + brevant::systemErrorReason(errno);
    ::close(fd);
    return -1;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    error = place.label + ": listen: " + brevant::systemErrorReason(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<asio::ip::address> parseListenAddress(const std::string& text) {
  std::string_view bare = text;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code ec;
  asio::ip::address address = asio::ip::make_address(bare, ec);
  if (ec) return std::nullopt;
  return address;
}

std::variant<asio::ip::tcp::acceptor, std::string> openListener(asio::io_context& io, const std::string& address,
                                                                const std::string& port) {
  using Result = std::variant<asio::ip::tcp::acceptor, std::string>;
  auto number = resolvePort(port);
  if (number.index() == 1) return Result(std::in_place_index<1>, std::get<1>(number));
  const unsigned short portNumber = std::get<0>(number);
  std::string error;
  ListenPlace place;
  int fd = -1;
  if (!address.empty()) {
    std::optional<asio::ip::address> ip = parseListenAddress(address);
    if (!ip) return Result(std::in_place_index<1>, "listen tcp: address " + address + ": invalid IP address");
    place = oneAddress(*ip, portNumber, port);
    fd = openSocket(place, error);
  } else {
    place = everyInterface(AF_INET6, portNumber, port);
    fd = openSocket(place, error);
    if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL || errno == EPROTONOSUPPORT)) {
      // No IPv6 on this machine: IPv4 alone.
      error.clear();
      place = everyInterface(AF_INET, portNumber, port);
      fd = openSocket(place, error);
    }
  }
  if (fd < 0) return Result(std::in_place_index<1>, error);
  asio::ip::tcp protocol = place.family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  boost::system::error_code ec;
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return Result(std::in_place_index<1>, place.label + ": " + ec.message());
  }
  return Result(std::in_place_index<0>, std::move(acceptor));
}


}  // namespace http
