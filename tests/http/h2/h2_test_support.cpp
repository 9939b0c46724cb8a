/*
 * Runs an HTTP/2 server session on a loopback socket and drives it with a client built on nghttp2.
 * On the server side an accept loop wraps each socket in a session and keeps it in a mutex-guarded
 * list, from which the session's close callback removes it. On the client side, submitted frames
 * are serialized into a pending buffer, which flush writes to the socket; runUntil reads the
 * answers and feeds them to nghttp2, whose callbacks fill one Response per stream. The client
 * makes progress only inside these calls, so a test must call runUntil or finish to see an answer.
 */
#include "h2_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstring>
#include <mutex>

#include "http/h2/session.h"
#include "http/server_context.h"
#include "http/transport.h"

namespace h2_test {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// ---- the server ------------------------------------------------------------------------------------

namespace {

struct Connection {
  // The transport is built from the member socket, not from the parameter that was moved away.
  // This relies on socket being declared before transport.
  explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)), transport(socket.native_handle()) {}
  asio::ip::tcp::socket socket;
  http::PlainTransport transport;
  std::shared_ptr<http::h2::Session> session;
};

}  // namespace

struct SessionServer::Impl {
  // Binding to port 0 lets the system choose a free port, which is read back below for the tests.
  // The head limit is set before the reactor starts, so that no session can see it unset.
  Impl(http::ServerOptions options, http::Handler handler)
      : ctx(std::move(options), std::move(handler), 2),
        acceptor(ctx.reactor.context(0), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    ctx.headLimit = ctx.options.maxHeaderBytes + 4096;
    port = acceptor.local_endpoint().port();
    ctx.reactor.start();
    accept();
  }

  // Both flags are set before the sessions are cut off. Once the reactor has stopped, closing the
  // acceptor leaves its aborted accept queued. A stopped context runs nothing until it is
  // restarted, so each one is restarted and polled to run such leftovers while this object still
  // exists.
  ~Impl() {
    ctx.shuttingDown.store(true);
    ctx.pastDeadline.store(true);
    for (auto& c : snapshot()) c->session->cutOff();
    ctx.reactor.stop();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    {
      std::lock_guard lock(mu);
      live.clear();
    }
    for (int i = 0; i < ctx.reactor.loopCount(); ++i) {
      ctx.reactor.context(i).restart();
      ctx.reactor.context(i).poll();
    }
  }

  void accept() {
    acceptor.async_accept(ctx.reactor.nextContext(), [this](const boost::system::error_code& ec,
                                                            asio::ip::tcp::socket socket) {
      // An error, such as the abort when the acceptor closes, ends the loop, because the next
      // accept is not started.
      if (ec) return;
      boost::system::error_code ignored;
      socket.non_blocking(true, ignored);
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      auto c = std::make_shared<Connection>(std::move(socket));
      // The callback gets a bare pointer, as the setup already carries c itself; remove uses the
      // pointer just to compare addresses.
      Connection* raw = c.get();
      http::h2::SessionSetup setup{ctx, c->socket, c->transport, "127.0.0.1:1000", false, {}, c,
                                   [this, raw] {
                                     boost::system::error_code ignored;
                                     raw->socket.close(ignored);
                                     remove(raw);
                                   }};
      c->session = std::make_shared<http::h2::Session>(std::move(setup));
      {
        // The connection is listed before its session starts. Otherwise a session that ended at
        // once would find nothing to remove and be added afterwards for good.
        std::lock_guard lock(mu);
        live.push_back(c);
      }
      c->session->start();
      accept();
    });
  }

  void remove(Connection* c) {
    // Declared before the lock, last is destroyed after the lock is released. If it holds the
    // final reference, the connection is torn down without mu being held.
    std::shared_ptr<Connection> last;
    std::lock_guard lock(mu);
    for (auto it = live.begin(); it != live.end(); ++it) {
      if (it->get() == c) {
        last = std::move(*it);
        live.erase(it);
        break;
      }
    }
  }

  // Callers get a copy, so they can call into sessions without holding mu, which the close
  // callback needs as well. The copies also keep the connections alive meanwhile.
  std::vector<std::shared_ptr<Connection>> snapshot() {
    std::lock_guard lock(mu);
    return live;
  }

  // The context comes first so that it is destroyed last: the acceptor and the sockets in live
  // belong to its reactor.
  http::ServerContext ctx;
  asio::ip::tcp::acceptor acceptor;
  int port = 0;
  std::mutex mu;
  std::vector<std::shared_ptr<Connection>> live;
};

SessionServer::SessionServer(http::Handler handler, std::function<void(http::ServerOptions&)> configure) {
  http::ServerOptions options;
  options.port = "0";
  if (configure) configure(options);
  impl_ = std::make_unique<Impl>(std::move(options), std::move(handler));
}

// Defined here because unique_ptr needs the complete Impl to delete it.
SessionServer::~SessionServer() = default;

int SessionServer::port() const { return impl_->port; }

int SessionServer::liveSessions() { return static_cast<int>(impl_->snapshot().size()); }

bool SessionServer::shutdown(std::chrono::milliseconds deadline) {
  impl_->ctx.shuttingDown.store(true);
  auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    bool all = true;
    // closeIfIdle stands to the left of && so that it is called for every session, even after one
    // has reported that it is still busy. With no sessions left, all stays true and the shutdown
    // succeeds.
    for (auto& c : impl_->snapshot()) all = c->session->closeIfIdle(Clock::now()) && all;
    if (all) return true;
    std::this_thread::sleep_for(5ms);
  }
  // Reached when the deadline passes first. A deadline of zero skips the loop, so the sessions are
  // cut off at once and the result is false.
  impl_->ctx.pastDeadline.store(true);
  for (auto& c : impl_->snapshot()) c->session->cutOff();
  return false;
}

// ---- the client ------------------------------------------------------------------------------------

std::string Response::header(const std::string& name) const {
  // Names are compared exactly and the first match wins. A missing header and an empty one both
  // give ""; hasHeader tells them apart.
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "";
}

bool Response::hasHeader(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return true;
  return false;
}

Client::Client(int port, std::vector<nghttp2_settings_entry> settings) : tcp_(port), fd_(tcp_.fd()) {
  if (!tcp_.connected()) {
    closed_ = true;
    return;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(callbacks, sendCallback);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onData);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onClose);
  // The client takes what the server sends as it comes, so that the tests see the server's faults
  // rather than the client library's verdict on them.
  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_no_http_messaging(options, 1);
  nghttp2_session_client_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  // SETTINGS has to be the client's first frame, so it is submitted and flushed before any request
  // can be.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  flush();
}

Client::~Client() {
  if (session_) nghttp2_session_del(session_);
}

ssize_t Client::sendCallback(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
  // The bytes are only collected here and reported as sent in full; flush passes them to the
  // socket. That is what lets inOneWrite and sendRaw decide what goes out together.
  static_cast<Client*>(user)->pending_.append(reinterpret_cast<const char*>(data), length);
  return static_cast<ssize_t>(length);
}

void Client::writeAll(const char* data, size_t length) {
  size_t done = 0;
  while (done < length && !sendFailed_) {
    ssize_t n = ::send(fd_, data + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The server may have said GOAWAY and closed: what it sent is still read.
    if (n <= 0) sendFailed_ = true;
    else done += static_cast<size_t>(n);
  }
}

int Client::onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                     const uint8_t* value, size_t valueLength, uint8_t, void* user) {
  auto* self = static_cast<Client*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  Response& r = self->responses_[frame->hd.stream_id];
  std::string n(reinterpret_cast<const char*>(name), nameLength);
  std::string v(reinterpret_cast<const char*>(value), valueLength);
  // Interim answers are kept apart: 100 followed by 200 gives informational {100} and status 200.
  // As status stays 0 until the final answer, the headers of interim ones are dropped below, while
  // trailers join the ordinary headers.
  if (n == ":status") {
    int code = std::stoi(v);
    if (code < 200) r.informational.push_back(code);
    else r.status = code;
    return 0;
  }
  if (r.status != 0) r.headers.emplace_back(std::move(n), std::move(v));
  return 0;
}

int Client::onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Client*>(user);
  if (frame->hd.type == NGHTTP2_GOAWAY) self->goaway_ = frame->goaway.error_code;
  if (frame->hd.type == NGHTTP2_RST_STREAM) self->responses_[frame->hd.stream_id].resetCode = frame->rst_stream.error_code;
  // An answer without a body ends on its HEADERS frame, one with a body usually on DATA, so both
  // are checked.
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    Response& r = self->responses_[frame->hd.stream_id];
    r.ended = true;
    r.endedAt = Clock::now();
  }
  return 0;
}

int Client::onData(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t length, void* user) {
  static_cast<Client*>(user)->responses_[stream].body.append(reinterpret_cast<const char*>(data), length);
  return 0;
}

int Client::onClose(nghttp2_session*, int32_t stream, uint32_t code, void* user) {
  auto* self = static_cast<Client*>(user);
  Response& r = self->responses_[stream];
  // This covers streams that closed without a complete answer or a received RST_STREAM, for
  // example after the client's own reset. Without it finish would wait for its whole limit.
  if (!r.ended && !r.resetCode) r.resetCode = code;
  return 0;
}

ssize_t Client::readBody(nghttp2_session*, int32_t stream, uint8_t* buffer, size_t length, uint32_t* flags,
                         nghttp2_data_source*, void* user) {
  // The offset survives between calls. A 40000-byte body asked for in pieces of 16384 goes out as
  // 16384, 16384 and 7232 bytes, the last with EOF. An empty body gives EOF at once.
  auto& [body, offset] = static_cast<Client*>(user)->bodies_[stream];
  size_t n = std::min(length, body.size() - offset);
  std::memcpy(buffer, body.data() + offset, n);
  offset += n;
  if (offset == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

void Client::serialize() {
  if (!closed_ && !sendFailed_ && nghttp2_session_send(session_) != 0) sendFailed_ = true;
}

void Client::flush() {
  if (holding_) return;
  serialize();
  writeAll(pending_.data(), pending_.size());
  pending_.clear();
}

void Client::inOneWrite(const std::function<void()>& submit) {
  // While this is set, the flush inside each submitting call returns at once, so the frames stay
  // queued until the final flush.
  holding_ = true;
  submit();
  holding_ = false;
  flush();
}

int32_t Client::request(const std::string& method, const std::string& path,
                        std::vector<std::pair<std::string, std::string>> headers, std::optional<std::string> body) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", method}, {":scheme", "http"}, {":authority", "localhost"}, {":path", path}};
  fields.insert(fields.end(), headers.begin(), headers.end());
  // The entries point into the strings of fields, which must stay unchanged until nghttp2 has
  // copied them during the submit.
  std::vector<nghttp2_nv> nva;
  for (auto& [n, v] : fields)
    nva.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(), v.size(),
                   NGHTTP2_NV_FLAG_NONE});
  nghttp2_data_provider provider{};
  provider.read_callback = readBody;
  int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), body ? &provider : nullptr, nullptr);
  // The stream id is known only after the submit, and readBody looks the body up by it, so the
  // body is stored between submit and flush. An absent body ends the stream with HEADERS; an empty
  // one still sends DATA.
  if (body && id > 0) bodies_[id] = {std::move(*body), 0};
  flush();
  return id;
}

int32_t Client::openUpload(const std::string& path, std::vector<std::pair<std::string, std::string>> headers) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", "POST"}, {":scheme", "http"}, {":authority", "localhost"}, {":path", path}};
  fields.insert(fields.end(), headers.begin(), headers.end());
  std::vector<nghttp2_nv> nva;
  for (auto& [n, v] : fields)
    nva.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(), v.size(),
                   NGHTTP2_NV_FLAG_NONE});
  // Stream -1 asks for a new stream. Without the END_STREAM flag it stays open until finishUpload
  // or reset.
  int32_t id = nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, -1, nullptr, nva.data(), nva.size(), nullptr);
  flush();
  return id;
}

void Client::finishUpload(int32_t stream, std::string body) {
  bodies_[stream] = {std::move(body), 0};
  nghttp2_data_provider provider{};
  provider.read_callback = readBody;
  nghttp2_submit_data(session_, NGHTTP2_FLAG_END_STREAM, stream, &provider);
  flush();
}

void Client::reset(int32_t stream, uint32_t code) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, code);
  flush();
}

void Client::sendRaw(const std::string& bytes) {
  // Frames already queued in the library are serialized first, so the raw bytes follow them on the
  // wire. nghttp2 itself does not learn of the raw bytes.
  serialize();
  pending_ += bytes;
  flush();
}

std::string rawFrame(uint8_t type, uint8_t flags, int32_t stream, const std::string& payload) {
  std::string f;
  // The 9-byte frame header holds a 24-bit length, type, flags and a 31-bit stream id, high byte
  // first. A 300-byte payload gives the length bytes 00 01 2c.
  const uint32_t length = static_cast<uint32_t>(payload.size());
  const uint32_t id = static_cast<uint32_t>(stream) & 0x7fffffffu;
  for (int shift : {16, 8, 0}) f += static_cast<char>((length >> shift) & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((id >> shift) & 0xff);
  return f + payload;
}

bool Client::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  char buffer[65536];
  while (true) {
    flush();
    if (done()) return true;
    if (closed_ || Clock::now() >= until) return done();
    // Unread bytes stay in the socket, so the server meets a client that takes nothing, while
    // flush above still sends.
    if (stopReading_) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    pollfd p{fd_, POLLIN, 0};
    // The short wait returns to the top of the loop, so that done and the time limit are checked
    // even when nothing arrives.
    if (::poll(&p, 1, 10) <= 0) continue;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      continue;
    }
    if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)) < 0)
      closed_ = true;
    // After a failed send, reading goes on until nghttp2 expects nothing more, so a GOAWAY already
    // on its way is still seen.
    if (sendFailed_ && !nghttp2_session_want_read(session_)) closed_ = true;
  }
}

bool Client::finish(int32_t stream, std::chrono::milliseconds limit) {
  return runUntil([&] {
    // find is used so that asking about a stream does not create an empty Response for it.
    auto it = responses_.find(stream);
    return it != responses_.end() && (it->second.ended || it->second.resetCode);
  }, limit);
}

}  // namespace h2_test
