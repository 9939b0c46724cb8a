/*
 * Records a handler's response in memory and builds the requests to feed it. An explicit final
 * status and the first body write both end in commit, which copies the live headers, so changes
 * made afterwards don't show in what counts as sent. A non-zero status_ marks that this has
 * happened.
 */
#include "support/fake_response_writer.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "http/sniff.h"

namespace testing_support {

// The range check comes first, so a bad code is reported even after the commit and isn't counted
// as superfluous. Codes below 200 leave the headers open: 103 and then 200 gives informational_
// {103} and status_ 200.
std::optional<std::string> FakeResponseWriter::writeHeader(int code) {
  if (code < 100 || code > 999) return fmt::format("invalid WriteHeader code {}", code);
  if (status_ != 0) {
    ++superfluous_;
    return std::nullopt;
  }
  if (code < 200) {
    informational_.push_back(code);
    return std::nullopt;
  }
  commit(code);
  return std::nullopt;
}

void FakeResponseWriter::commit(int code) {
  status_ = code;
  sent_ = headers_;
}

bool FakeResponseWriter::write(std::string_view data) {
  if (status_ == 0) {
    // Must run before commit, which takes the copy of headers_.
    if (!headers_.has("Content-Type") && !headers_.has("Transfer-Encoding") && !data.empty())
      headers_.set("Content-Type", std::string(http::detectContentType(data.substr(0, 512))));
    commit(200);
  }
  body_.append(data);
  return !cancelled_;
}

bool FakeResponseWriter::writeFile(int fd, int64_t offset, int64_t length) {
  std::string data(static_cast<size_t>(length), '\0');
  ssize_t n = ::pread(fd, data.data(), data.size(), offset);
  if (n < 0) return false;
  data.resize(static_cast<size_t>(n));
  bool ok = write(data);
  // With 100 bytes asked and 60 left in the file, body_ gains 60 and the result is false.
  return ok && n == length;
}

namespace {
class StringBody : public http::BodyReader {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  http::ReadResult read(char* buffer, size_t capacity) override {
    http::ReadResult r;
    r.size = std::min(capacity, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, r.size, buffer);
    pos_ += r.size;
    // Set by the read that takes the last byte; an empty body reports it on the first call.
    r.eof = pos_ == data_.size();
    return r;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};
}  // namespace

http::Request makeRequest(std::string method, std::string target, std::string body) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.host = "localhost";
  r.remoteAddr = "127.0.0.1:40000";
  r.contentLength = static_cast<int64_t>(body.size());
  r.body = std::make_shared<StringBody>(std::move(body));
  return r;
}

}  // namespace testing_support
