#include "http/h2/stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fmt/format.h>

#include "base/http_date.h"
#include "base/log.h"
#include "http/h2/head_fields.h"
#include "http/h2/session.h"
#include "http/response_framing.h"
#include "http/sniff.h"

namespace http::h2 {

namespace {

// Output of a handler up to this size waits for the handler's end, so that it gets a Content-Length
// (as over HTTP/1.1, where larger output goes out chunked).
constexpr size_t kBufferBeforeHead = 2048;
constexpr size_t kSniffLength = 512;
// A file body is read and queued in pieces of this size: a few large steps rather than one per frame.
constexpr size_t kFileChunk = 64 << 10;

}  // namespace

StreamResponse::~StreamResponse() {
  giveBackHeaders(std::move(headers_));
  giveBackHeaders(std::move(frozen_));
}

Headers& StreamResponse::header() {
  // After the status is committed the handler still reads the headers, but changes no longer count.
  if (wroteHeader_ && !headersCopied_) {
    headers_ = frozen_;
    headersCopied_ = true;
  }
  return headers_;
}

void StreamResponse::commitStatus(int code) {
  wroteHeader_ = true;
  status_ = code;
  std::swap(frozen_, headers_);
  headers_.clear();
  headersCopied_ = false;
  int64_t declared = takeDeclaredLength(frozen_);
  if (declared >= 0) declaredLength_ = declared;
}

std::optional<std::string> StreamResponse::writeHeader(int code) {
  if (wroteHeader_) {
    brevant::logLine("http: superfluous response.WriteHeader call");
    return std::nullopt;
  }
  if (code < 100 || code > 999) return fmt::format("invalid WriteHeader code {}", code);
  if (code == 101) {
    brevant::logLine("http: WriteHeader(101) ignored: no protocol upgrade is offered");
    return std::nullopt;
  }
  if (code < 200) {
    if (code == 100) continueSent_ = true;
    HeadFields fields(code);
    fields.addHandlerFields(headers_, kSkipLength);
    if (!failed_ && !stream_.session.submitInformational(stream_, fields)) failed_ = true;
    return std::nullopt;
  }
  commitStatus(code);
  return std::nullopt;
}

void StreamResponse::continueBeforeBodyRead() {
  if (!continueAsked_ || continueSent_ || wroteHeader_ || failed_) return;
  continueSent_ = true;
  HeadFields fields(100);
  if (!stream_.session.submitInformational(stream_, fields)) failed_ = true;
}

void StreamResponse::sendHead(std::string_view firstBytes) {
  headSent_ = true;
  const bool head = stream_.request.method == "HEAD";
  HandlerOutput output;
  output.status = status_;
  output.declaredLength = declaredLength_;
  output.done = handlerDone_;
  output.heldBytes = static_cast<int64_t>(firstBytes.size());
  const BodyLength body = decideBodyLength(output, head);

  unsigned skip = kSkipLength;
  if (status_ == 304) skip |= kSkipType;
  HeadFields fields(status_);
  fields.addHandlerFields(frozen_, skip);
  if (!frozen_.has("Date")) fields.add("date", brevant::currentHttpDate());
  if (body.announced()) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, body.length);
    fields.add("content-length", std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  if (body.allowed && frozen_.get("Content-Encoding").empty() && !frozen_.has("Content-Type") && !firstBytes.empty())
    fields.add("content-type", detectContentType(firstBytes));

  // No DATA follows for HEAD, for a status without a body, or for a finished handler that wrote none
  // (unless it declared a length it did not meet: that stream is reset after its head).
  const bool shortOfDeclared = body.announced() && body.length > 0;
  const bool endStream = head || !body.allowed || (handlerDone_ && firstBytes.empty() && !shortOfDeclared);
  headEndedStream_ = endStream;
  if (!stream_.session.submitHead(stream_, fields, endStream, !endStream && !firstBytes.empty()))
    failed_ = true;
}

bool StreamResponse::queue(std::string_view data, bool last) {
  if (failed_) return false;
  if (data.empty() || headEndedStream_) return true;
  if (!stream_.session.queueBody(stream_, data, last)) failed_ = true;
  return !failed_;
}

bool StreamResponse::write(std::string_view data) {
  if (!wroteHeader_) commitStatus(200);
  if (failed_) return false;
  if (data.empty()) return true;
  if (!statusAllowsBody(status_)) return false;
  written_ += static_cast<int64_t>(data.size());
  if (declaredLength_ != -1 && written_ > declaredLength_) return false;
  if (!headSent_) {
    if (pending_.size() + data.size() <= kBufferBeforeHead) {
      pending_.append(data);
      return true;
    }
    // More than fits before the handler ends: the head goes out now, judged on the first bytes.
    std::string sample = pending_;
    sample.append(data.substr(0, kSniffLength > sample.size() ? kSniffLength - sample.size() : 0));
    sendHead(sample);
    std::string held = std::move(pending_);
    pending_.clear();
    if (!queue(held)) return false;
  }
  return queue(data);
}

bool StreamResponse::writeFile(int fd, int64_t offset, int64_t length) {
  if (!wroteHeader_) commitStatus(200);
  if (length <= 0) return !failed_;
  if (!statusAllowsBody(status_)) return false;
  if (declaredLength_ != -1 && written_ + length > declaredLength_) return false;
  if (failed_) return false;
  if (stream_.request.method == "HEAD") {
    written_ += length;  // nothing is sent for HEAD; the bytes only count
    return true;
  }
  // Until the head is out, the bytes take write()'s way: held, sniffed, judged with the head.
  thread_local std::unique_ptr<char[]> chunk;
  while (length > 0 && !headSent_) {
    if (!chunk) chunk = std::make_unique<char[]>(kFileChunk);
    ssize_t n = ::pread(fd, chunk.get(), static_cast<size_t>(std::min<int64_t>(length, kFileChunk)), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      bodyCut_ = true;  // the file shrank: the announced length cannot be met
      return false;
    }
    if (!write(std::string_view(chunk.get(), static_cast<size_t>(n)))) return false;
    offset += n;
    length -= n;
  }
  if (length == 0) return true;
  if (headEndedStream_) {
    written_ += length;
    return true;
  }
  // The rest is read straight into the stream's queue.
  const bool endsBody = declaredLength_ != -1 && written_ + length == declaredLength_;
  Session::FileQueued queued = stream_.session.queueFile(stream_, fd, offset, length, endsBody);
  written_ += queued.bytes;
  if (queued.status == Session::FileQueued::fileEnded) bodyCut_ = true;
  if (queued.status == Session::FileQueued::failed) failed_ = true;
  return queued.status == Session::FileQueued::ok;
}

bool StreamResponse::cancelled() { return failed_ || stream_.session.streamCancelled(stream_); }

void StreamResponse::finish() {
  handlerDone_ = true;
  if (!wroteHeader_) commitStatus(200);
  const bool head = stream_.request.method == "HEAD";
  const bool complete = !bodyCut_ && (head || declaredLength_ == -1 || !statusAllowsBody(status_) || declaredLength_ == written_);
  if (!headSent_) {
    // The whole response is known: head and body leave together, the body's end with its last bytes.
    std::string held = std::move(pending_);
    pending_.clear();
    sendHead(held);
    if (headEndedStream_) return;
    if (complete && !held.empty()) {
      queue(held, true);
      return;
    }
    queue(held);
  }
  if (headEndedStream_) return;
  stream_.session.endBody(stream_, complete && !failed_);
}

ReadResult StreamBody::read(char* buffer, size_t capacity) {
  if (capacity == 0) return {};
  stream_.response.continueBeforeBodyRead();
  Session::BodyRead r = stream_.session.readBody(stream_, buffer, capacity);
  return {r.size, r.eof, std::move(r.error)};
}

void StreamControl::closeAfterResponse() { stream_.refuseBody = true; }

Stream::~Stream() {
  if (tailFd >= 0) ::close(tailFd);
  giveBackHeaders(std::move(request.headers));
}

}  // namespace http::h2
