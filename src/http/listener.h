// The listening socket of a server: ":" + port on every interface, IPv6 with IPv4 mapped in
// (dual-stack), or IPv4 alone where IPv6 is missing; or one address given by the operator. Called
// once by Server::listenAndServe.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <variant>

namespace http {

// An address to listen on: IPv4 ("127.0.0.1", "0.0.0.0") or IPv6 ("::1", "::", also in brackets,
// with a zone "fe80::1%eth0"); nullopt for anything else, host names included.
std::optional<boost::asio::ip::address> parseListenAddress(const std::string& text);

// Opens and listens on `address` ("" for every interface, else as parseListenAddress takes it) and
// `port`; the error text otherwise ("listen tcp :8080: bind: address already in use").
std::variant<boost::asio::ip::tcp::acceptor, std::string> openListener(boost::asio::io_context& io,
                                                                       const std::string& address,
                                                                       const std::string& port);

}  // namespace http
