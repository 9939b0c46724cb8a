// The listening socket of a server: ":" + port on every interface, IPv6 with IPv4 mapped in
// (dual-stack), or IPv4 alone where IPv6 is missing. Called once by Server::listenAndServe.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <variant>

namespace http {

// Opens and listens; the error text otherwise ("listen tcp :8080: bind: address already in use").
std::variant<boost::asio::ip::tcp::acceptor, std::string> openListener(boost::asio::io_context& io,
                                                                       const std::string& port);

// Raises the soft limit of open files to the hard limit: every connection holds a descriptor.
void raiseOpenFileLimit();

}  // namespace http
