// A response writer that records what a handler did, for unit tests of handlers without a socket.
// It follows the writer rules of http/response_writer.h closely enough for handler tests: headers fixed
// by the first body write or final status, 200 by default, sniffing when Content-Type is unset.
#pragma once

#include <string>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"

namespace testing_support {

class FakeResponseWriter : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  std::optional<std::string> writeHeader(int code) override;
  bool write(std::string_view data) override;
  bool writeFile(int fd, int64_t offset, int64_t length) override;
  bool headerWritten() const override { return status_ != 0; }
  int status() const override { return status_; }
  bool cancelled() override { return cancelled_; }

  // What the client would have received.
  int code() const { return status_ == 0 ? 200 : status_; }
  const http::Headers& sentHeaders() const { return sent_; }  // headers as fixed at commit time
  const std::string& body() const { return body_; }
  const std::vector<int>& informational() const { return informational_; }
  int superfluousCalls() const { return superfluous_; }

  bool cancelled_ = false;

 private:
  void commit(int code);
  http::Headers headers_;
  http::Headers sent_;
  int status_ = 0;
  int superfluous_ = 0;
  std::vector<int> informational_;
  std::string body_;
};

// A request with the given method, target ("/a/b?x=1") and body; remote address 127.0.0.1:40000.
http::Request makeRequest(std::string method, std::string target, std::string body = "");

}  // namespace testing_support
