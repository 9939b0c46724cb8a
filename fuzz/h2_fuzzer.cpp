// libFuzzer target: an HTTP/2 session fed the input as what a client sends after the preface, over a
// socket pair, with a handler that answers every stream (the path, a header, a status taken from the
// path). The session must neither crash nor leak, whatever frames, HPACK blocks, resets and window
// updates the input holds; what it writes back is read and dropped.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>

#include "boost_assertions.h"
#include "http/h2/session.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/server_context.h"
#include "http/transport.h"

namespace {

namespace asio = boost::asio;

void serve(http::ResponseWriter& w, http::Request& r) {
  w.header().set("X-Path", r.path);
  if (r.path.size() > 1 && r.path[1] == '1') w.writeHeader(103);
  if (r.path.size() > 1 && r.path[1] == '3') w.writeHeader(304);
  w.write(r.method);
  w.write(r.rawQuery);
}

void drain(int fd) {
  char scratch[65536];
  while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

void setBuffers(int fd) {
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::ServerOptions options;
  options.readTimeout = std::chrono::milliseconds(200);
  options.writeTimeout = std::chrono::milliseconds(200);
  options.maxHeaderBytes = 16384;
  http::ServerContext ctx(options, http::Handler(serve), 1);
  ctx.headLimit = options.maxHeaderBytes + 4096;
  asio::io_context& io = ctx.reactor.context(0);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  setBuffers(fds[0]);
  setBuffers(fds[1]);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  int client = fds[0];
  // The session's socket: a stream socket of the loop, as an accepted connection would be.
  asio::ip::tcp::socket socket(io);
  socket.assign(asio::ip::tcp::v4(), fds[1]);
  http::PlainTransport transport(fds[1]);
  bool closed = false;
  std::string received(http::h2::kClientPreface);
  received.append(reinterpret_cast<const char*>(data), size);
  http::h2::SessionSetup setup{ctx, socket, transport, "127.0.0.1:1", false, std::move(received), nullptr,
                               [&closed] { closed = true; }};
  auto session = std::make_shared<http::h2::Session>(std::move(setup));
  session->start();
  ::shutdown(client, SHUT_WR);
  for (int round = 0; round < 200 && !closed; ++round) {
    drain(client);
    if (io.poll() == 0) {
      // Nothing ran: the session waits for the client, which has said all it will.
      session->cutOff();
    }
  }
  if (!closed) session->cutOff();
  drain(client);
  io.restart();
  io.poll();
  boost::system::error_code ignored;
  socket.close(ignored);
  ::close(client);
  session.reset();
  io.restart();
  io.poll();
  return 0;
}
