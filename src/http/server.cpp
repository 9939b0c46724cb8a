#include "http/server.h"

namespace http {

struct Server::Impl {};

Server::Server(ServerOptions options, Handler handler) : impl_(std::make_unique<Impl>()) {}
Server::~Server() = default;
ServeResult Server::listenAndServe() { return {false, "not implemented"}; }
std::optional<std::string> Server::shutdown(std::chrono::steady_clock::time_point) { return std::nullopt; }

}  // namespace http
