// Helpers for the HTTP/2 session tests: a server that hands every accepted connection to an
// h2::Session over plain TCP (the client opens with the preface), and a client built on nghttp2's
// client side that shows each stream's frames as they came: informational heads, the final head, the
// body, a reset, a GOAWAY.
#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_test_support.h"
#include "http/server.h"

namespace h2_test {

using namespace std::chrono_literals;

class SessionServer {
 public:
  explicit SessionServer(http::Handler handler, std::function<void(http::ServerOptions&)> configure = {});
  ~SessionServer();
  int port() const;
  // The server's graceful shutdown as Server::shutdown runs it: closeIfIdle until every session is
  // closed or `deadline` passed, then cutOff. True when all closed in time.
  bool shutdown(std::chrono::milliseconds deadline);
  // Sessions not yet closed.
  int liveSessions();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Response {
  std::vector<int> informational;  // statuses of 1xx heads, in order
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // the final head without ":status"
  std::string body;
  bool ended = false;                 // END_STREAM arrived
  std::optional<uint32_t> resetCode;  // RST_STREAM from the server
  std::chrono::steady_clock::time_point endedAt{};
  // The first value of `name` (lower case), or "".
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// A frame as it goes on the wire (9-byte head, then `payload`), for frames nghttp2 would not send.
std::string rawFrame(uint8_t type, uint8_t flags, int32_t stream, const std::string& payload);

class Client {
 public:
  // Connects to 127.0.0.1:port, sends the preface and `settings`.
  explicit Client(int port, std::vector<nghttp2_settings_entry> settings = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens a stream. `body`: DATA frames after the head (none: END_STREAM on the head).
  int32_t request(const std::string& method, const std::string& path,
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  std::optional<std::string> body = std::nullopt);
  // Opens a stream whose body is still to come (no END_STREAM, no DATA yet).
  int32_t openUpload(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {});
  // Sends the rest of an upload's body, ending the stream.
  void finishUpload(int32_t stream, std::string body);
  void reset(int32_t stream, uint32_t code = NGHTTP2_CANCEL);
  // Sends a raw frame (or any bytes) as they are, behind the frames queued before it.
  void sendRaw(const std::string& bytes);
  // Runs `submit` (requests, resets) and sends the frames it queued in one write, as a client that
  // pipelines them does; otherwise each call above is a write of its own.
  void inOneWrite(const std::function<void()>& submit);
  // Runs the exchange until `done` holds, the connection ends or `limit` passes; returns `done()`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms);
  // Runs until the stream ended or was reset.
  bool finish(int32_t stream, std::chrono::milliseconds limit = 5000ms);
  Response& response(int32_t stream) { return responses_[stream]; }

  bool closed() const { return closed_; }
  bool sendFailed() const { return sendFailed_; }
  std::optional<uint32_t> goaway() const { return goaway_; }
  // Stops reading the socket (the server's writes then fill it up).
  void stopReading(bool stop) { stopReading_ = stop; }

 private:
  static ssize_t sendCallback(nghttp2_session*, const uint8_t*, size_t, int, void*);
  static int onHeader(nghttp2_session*, const nghttp2_frame*, const uint8_t*, size_t, const uint8_t*, size_t,
                      uint8_t, void*);
  static int onFrameRecv(nghttp2_session*, const nghttp2_frame*, void*);
  static int onData(nghttp2_session*, uint8_t, int32_t, const uint8_t*, size_t, void*);
  static int onClose(nghttp2_session*, int32_t, uint32_t, void*);
  static ssize_t readBody(nghttp2_session*, int32_t, uint8_t*, size_t, uint32_t*, nghttp2_data_source*, void*);
  void flush();
  // Has nghttp2 serialize what was submitted into pending_.
  void serialize();
  void writeAll(const char* data, size_t length);

  http_test::Client tcp_;  // the connection
  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Response> responses_;
  std::map<int32_t, std::pair<std::string, size_t>> bodies_;
  std::optional<uint32_t> goaway_;
  bool closed_ = false;
  bool sendFailed_ = false;
  bool stopReading_ = false;
  bool holding_ = false;  // inOneWrite: frames wait in pending_
  std::string pending_;   // frames serialized by one flush, written together
};

}  // namespace h2_test
