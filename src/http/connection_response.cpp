#include "http/connection_response.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "base/http_date.h"
#include "base/log.h"
#include "http/sniff.h"

namespace http {

namespace {

// Output of a handler up to this size waits for the handler's end, so that it gets a Content-Length;
// beyond it the head goes out without one (chunked on HTTP/1.1).
constexpr size_t kBufferBeforeChunking = 2048;
// Output collects up to this much before it is written out.
constexpr size_t kFlushThreshold = 16384;
// File bodies up to this size are copied behind the head and sent in one write.
constexpr int64_t kInlineFileLimit = 16384;
constexpr size_t kSniffLength = 512;
// Room for the head and a small body, so that the output is not grown step by step.
constexpr size_t kFirstOutputRoom = 4096;

// Header lines left out when the head is written.
enum Excluded : unsigned {
  kExcludeContentLength = 1,
  kExcludeTransferEncoding = 2,
  kExcludeConnection = 4,
  kExcludeContentType = 8,
};

bool isExcluded(std::string_view name, unsigned excluded) {
  if (excluded == 0) return false;
  if ((excluded & kExcludeContentLength) && name == "Content-Length") return true;
  if ((excluded & kExcludeTransferEncoding) && name == "Transfer-Encoding") return true;
  if ((excluded & kExcludeConnection) && name == "Connection") return true;
  if ((excluded & kExcludeContentType) && name == "Content-Type") return true;
  return false;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A header value as it may go on the wire: control bytes (line breaks, NUL, escapes, ...) become
// spaces, a tab stays; outer white space goes.
void appendCleanValue(std::string& out, std::string_view value) {
  auto isBlank = [](char c) { return c == ' ' || isControl(c); };
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  size_t start = out.size();
  out.append(value);
  for (size_t i = start; i < out.size(); ++i)
    if (isControl(out[i]) && out[i] != '\t') out[i] = ' ';
}

void appendStatusLine(std::string& out, bool http11, int code) {
  out.append(http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  std::string_view text = statusText(code);
  if (text.empty()) {
    out.append(fmt::format("{:03d} status code {}\r\n", code, code));
    return;
  }
  // Final and informational codes are 100-999: three digits.
  const char digits[4] = {static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                          static_cast<char>('0' + code % 10), ' '};
  out.append(digits, sizeof digits);
  out.append(text);
  out.append("\r\n");
}

// A line of the server's own in the head.
void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

// Spare output buffer and header maps per thread, so that a connection between requests holds none
// and the next request on this thread does not allocate them again.
thread_local std::string tSpareOut;
thread_local Headers tSpareHeaders[2];

// An empty string still has room for a few bytes in itself; only room beyond that is worth keeping.
bool hasHeapRoom(const std::string& s) { return s.capacity() > std::string().capacity(); }

void takeSpare(Headers& h, Headers& spare) {
  if (!h.hasRoom() && spare.hasRoom()) std::swap(h, spare);
}

void giveSpare(Headers& h, Headers& spare) {
  h.clear();
  if (!spare.hasRoom()) std::swap(h, spare);
  else h = Headers();
}

}  // namespace

// The response headers that shape the head, found in one pass over the handler's map instead of a
// lookup each.
struct ConnectionResponse::HeadFields {
  const Headers::Field* connection = nullptr;
  const Headers::Field* contentType = nullptr;
  const Headers::Field* contentEncoding = nullptr;
  const Headers::Field* date = nullptr;

  explicit HeadFields(const Headers& h) {
    for (const Headers::Field& f : h.fields()) {
      const std::string& n = f.name;
      if (n == "Connection") connection = &f;
      else if (n == "Content-Type") contentType = &f;
      else if (n == "Content-Encoding") contentEncoding = &f;
      else if (n == "Date") date = &f;
    }
  }

  // The first value, or "" (as Headers::get).
  static std::string_view first(const Headers::Field* f) {
    return f && !f->values.empty() ? std::string_view(f->values.front()) : std::string_view();
  }
};

ConnectionResponse::~ConnectionResponse() { dropFileTail(); }

void ConnectionResponse::begin(const RequestTraits& traits) {
  dropFileTail();
  req_ = traits;
  headers_.clear();
  frozen_.clear();
  takeSpare(headers_, tSpareHeaders[0]);
  takeSpare(frozen_, tSpareHeaders[1]);
  headersCopied_ = false;
  stage_ = Stage::open;
  continue_ = Continue::notAsked;
  status_ = 0;
  chunked_ = closeAfterReply_ = bodyRefused_ = writeFailed_ = false;
  contentLength_ = -1;
  written_ = 0;
  bodyQueued_ = bodySent_ = bodyInLastOut_ = 0;
  pending_.clear();
  if (!hasHeapRoom(out_)) {
    if (hasHeapRoom(tSpareOut)) out_.swap(tSpareOut);
    else out_.reserve(kFirstOutputRoom);
  }
  out_.clear();
}

void ConnectionResponse::releaseBuffers() {
  dropFileTail();
  pending_.clear();
  out_.clear();
  if (!hasHeapRoom(tSpareOut)) out_.swap(tSpareOut);
  else std::string().swap(out_);
  std::string().swap(pending_);
  giveSpare(headers_, tSpareHeaders[0]);
  giveSpare(frozen_, tSpareHeaders[1]);
}

Headers& ConnectionResponse::header() {
  // After the status is committed the handler still reads the headers, but changes no longer count:
  // it gets a copy of the committed map.
  if (stage_ != Stage::open && !headersCopied_) {
    headers_ = frozen_;
    headersCopied_ = true;
  }
  return headers_;
}

void ConnectionResponse::commitStatus(int code) {
  stage_ = Stage::committed;
  status_ = code;
  std::swap(frozen_, headers_);  // both keep their room
  headers_.clear();
  headersCopied_ = false;
  int64_t declared = takeDeclaredLength(frozen_);
  if (declared >= 0) contentLength_ = declared;
}

void ConnectionResponse::beginOutput() {
  // The client gets the answer instead of the invitation to send its body.
  if (continue_ == Continue::owed) continue_ = Continue::forgone;
  if (stage_ == Stage::open) commitStatus(200);
}

std::optional<std::string> ConnectionResponse::writeHeader(int code) {
  if (stage_ != Stage::open) {
    brevant::logLine("http: superfluous response.WriteHeader call");
    return std::nullopt;
  }
  if (code < 100 || code > 999) return fmt::format("invalid WriteHeader code {}", code);
  if (code == 101) {
    // A 101 tells the client that the connection speaks another protocol from here on; this server
    // switches to none, so it is never sent. The final status stays open.
    brevant::logLine("http: WriteHeader(101) ignored: no protocol upgrade is offered");
    return std::nullopt;
  }
  if (code >= 100 && code <= 199) {
    // The handler's own 100 stands for the one the server owed.
    if (code == 100 && continue_ == Continue::owed) continue_ = Continue::forgone;
    sendInformational(code);
    return std::nullopt;
  }
  commitStatus(code);
  return std::nullopt;
}

bool ConnectionResponse::sendInformational(int code) {
  if (writeFailed_) return false;
  // HTTP/1.0 has no interim responses: its client would take this one for the answer.
  if (!req_.http11) return true;
  std::string head;
  appendStatusLine(head, req_.http11, code);
  appendHeadLines(head, headers_, kExcludeContentLength | kExcludeTransferEncoding);
  head.append("\r\n");
  iovec part{head.data(), head.size()};
  IoResult r = conn_.send(&part, 1, false);
  if (r.status != IoStatus::ok) {
    failWrite();
    return false;
  }
  return true;
}

void ConnectionResponse::continueBeforeBodyRead() {
  if (continue_ != Continue::owed) return;
  continue_ = Continue::sent;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  iovec part{const_cast<char*>(kContinue.data()), kContinue.size()};
  if (conn_.send(&part, 1, false).status != IoStatus::ok) failWrite();
}

void ConnectionResponse::closeAfterReply(bool bodyRefused) {
  closeAfterReply_ = true;
  if (bodyRefused) bodyRefused_ = true;
  if (stage_ == Stage::open) headers_.set("Connection", "close");
}

bool ConnectionResponse::write(std::string_view data) {
  beginOutput();
  if (conn_.wasCutOff()) failWrite();
  if (data.empty()) return !writeFailed_;
  if (!statusAllowsBody(status_)) return false;
  written_ += static_cast<int64_t>(data.size());
  if (contentLength_ != -1 && written_ > contentLength_) return false;
  if (!headWrittenOut()) {
    if (pending_.size() + data.size() <= kBufferBeforeChunking) {
      pending_.append(data);
      return !writeFailed_;
    }
    // More than fits before the handler ends: the head goes out now, judged on the first bytes.
    std::string sample = pending_;
    sample.append(data.substr(0, kSniffLength > sample.size() ? kSniffLength - sample.size() : 0));
    queueHead(sample, false);
  }
  emit(data);
  return !writeFailed_;
}

bool ConnectionResponse::writeFile(int fd, int64_t offset, int64_t length) {
  beginOutput();
  if (length <= 0) return !writeFailed_;
  if (!statusAllowsBody(status_)) return false;
  if (contentLength_ != -1 && written_ + length > contentLength_) return false;
  if (writeFailed_) return false;
  if (req_.head) {
    // Nothing is sent for HEAD; the bytes only count.
    written_ += length;
    return true;
  }
  if (!headWrittenOut()) {
    if (std::optional<bool> result = writeFileStart(fd, offset, length)) return *result;
    if (!headWrittenOut()) queueHead(std::string_view(pending_).substr(0, kSniffLength), false);
  }
  written_ += length;
  if (chunked_) out_.append(fmt::format("{:x}\r\n", length));
  return length <= kInlineFileLimit ? queueFileBytes(fd, offset, length) : sendFileBytes(fd, offset, length);
}

std::optional<bool> ConnectionResponse::writeFileStart(int fd, int64_t& offset, int64_t& length) {
  // The first bytes decide the content type when none is set, as for write().
  if (frozen_.has("Content-Type") || written_ >= static_cast<int64_t>(kSniffLength)) return std::nullopt;
  size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(kSniffLength) - written_));
  std::string first(want, '\0');
  ssize_t n = ::pread(fd, first.data(), want, offset);
  if (n < 0) n = 0;
  first.resize(static_cast<size_t>(n));
  if (!first.empty() && !write(first)) return false;
  offset += n;
  length -= n;
  if (static_cast<size_t>(n) < want) {
    closeAfterReply_ = true;  // the file shrank: the announced length cannot be met
    return false;
  }
  if (length == 0) return !writeFailed_;
  return std::nullopt;
}

bool ConnectionResponse::queueFileBytes(int fd, int64_t offset, int64_t length) {
  // Small files ride behind the head in one write.
  size_t start = out_.size();
  out_.resize(start + static_cast<size_t>(length));
  ssize_t n = ::pread(fd, out_.data() + start, static_cast<size_t>(length), offset);
  if (n < 0) n = 0;
  out_.resize(start + static_cast<size_t>(n));
  bodyQueued_ += n;
  if (n < length) {
    written_ -= length - n;
    closeAfterReply_ = true;  // the file shrank
    return false;
  }
  if (chunked_) out_.append("\r\n");
  if (out_.size() >= kFlushThreshold) sendOut();
  return !writeFailed_;
}

bool ConnectionResponse::sendFileBytes(int fd, int64_t offset, int64_t length) {
  sendOut({}, false, true);
  if (writeFailed_) return false;
  if (!chunked_ && written_ == contentLength_ && deferLastFileBytes(fd, offset, length)) return true;
  IoResult r = conn_.sendFile(fd, offset, length);
  bodySent_ += static_cast<int64_t>(r.bytes);
  if (r.status == IoStatus::eof) {
    written_ -= length - static_cast<int64_t>(r.bytes);
    closeAfterReply_ = true;  // the file shrank
    return false;
  }
  if (r.status != IoStatus::ok) {
    failWrite();
    return false;
  }
  if (chunked_) out_.append("\r\n");
  return true;
}

bool ConnectionResponse::deferLastFileBytes(int fd, int64_t& offset, int64_t& length) {
  IoResult r = conn_.sendFileNow(fd, offset, length);
  bodySent_ += static_cast<int64_t>(r.bytes);
  offset += static_cast<int64_t>(r.bytes);
  length -= static_cast<int64_t>(r.bytes);
  if (r.status == IoStatus::ok) return true;
  if (r.status != IoStatus::wouldBlock) return false;
  // The handler may close its descriptor (or give it back to a cache) once this returns.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;  // out of descriptors: the rest goes out on this thread after all
  tail_ = {own, offset, length};
  return true;
}

ConnectionResponse::TailStep ConnectionResponse::sendTail() {
  if (tail_.fd < 0) {
    IoResult flushed = conn_.flushNow();
    if (flushed.status == IoStatus::ok) return TailStep::done;
    if (flushed.status == IoStatus::wouldBlock) return TailStep::waiting;
    abandonTail();
    return TailStep::failed;
  }
  IoResult r = conn_.sendFileNow(tail_.fd, tail_.offset, tail_.left);
  bodySent_ += static_cast<int64_t>(r.bytes);
  tail_.offset += static_cast<int64_t>(r.bytes);
  tail_.left -= static_cast<int64_t>(r.bytes);
  if (r.status == IoStatus::wouldBlock) return TailStep::waiting;
  if (r.status == IoStatus::eof) {
    written_ -= tail_.left;
    closeAfterReply_ = true;  // the file shrank
  } else if (r.status != IoStatus::ok) {
    failWrite();
  }
  dropFileTail();
  return r.status == IoStatus::ok ? TailStep::done : TailStep::failed;
}

void ConnectionResponse::abandonTail() {
  if (!hasTail()) return;
  // The bytes the transport still holds never went out (as far as they can be told to be body).
  bodySent_ -= std::min<int64_t>(static_cast<int64_t>(conn_.unsentBytes()), bodyInLastOut_);
  dropFileTail();
  failWrite();
}

void ConnectionResponse::dropFileTail() {
  if (tail_.fd >= 0) ::close(tail_.fd);
  tail_ = {};
}

bool ConnectionResponse::cancelled() { return conn_.clientGone(); }

void ConnectionResponse::failWrite() {
  writeFailed_ = true;
  closeAfterReply_ = true;
  out_.clear();
  if (stage_ == Stage::headQueued) stage_ = Stage::headLost;
  bodyQueued_ = 0;
}

void ConnectionResponse::emit(std::string_view data) {
  if (req_.head || data.empty() || writeFailed_) return;
  if (chunked_) out_.append(fmt::format("{:x}\r\n", data.size()));
  if (data.size() >= kFlushThreshold) {
    sendOut(data, chunked_);
    return;
  }
  out_.append(data);
  bodyQueued_ += static_cast<int64_t>(data.size());
  if (chunked_) out_.append("\r\n");
  if (out_.size() >= kFlushThreshold) sendOut();
}

void ConnectionResponse::sendOut(std::string_view extra, bool chunkTail, bool more) {
  if (writeFailed_) return;
  if (out_.empty() && extra.empty()) return;
  static constexpr std::string_view kCrlf = "\r\n";
  iovec parts[3];
  int count = 0;
  if (!out_.empty()) parts[count++] = {out_.data(), out_.size()};
  if (!extra.empty()) parts[count++] = {const_cast<char*>(extra.data()), extra.size()};
  if (chunkTail) parts[count++] = {const_cast<char*>(kCrlf.data()), kCrlf.size()};
  IoResult r = conn_.send(parts, count, more);
  countSent(r, static_cast<int64_t>(extra.size()));
  out_.clear();
  if (r.status != IoStatus::ok) failWrite();
}

void ConnectionResponse::sendLastOut() {
  if (writeFailed_ || out_.empty()) return;
  iovec part{out_.data(), out_.size()};
  bodyInLastOut_ = bodyQueued_;
  IoResult r = conn_.sendNow(&part, 1);
  countSent(r, 0);
  out_.clear();
  if (r.status != IoStatus::ok) failWrite();
}

void ConnectionResponse::countSent(const IoResult& r, int64_t extraBody) {
  const int64_t body = bodyQueued_ + extraBody;
  if (r.status == IoStatus::ok) {
    bodySent_ += body;
  } else {
    // Cut off midway: what went out beyond the head and framing of out_ was body (framing between
    // chunks is not told apart, so a broken chunked answer may count a few bytes too many).
    const int64_t overhead = static_cast<int64_t>(out_.size()) - bodyQueued_;
    bodySent_ += std::clamp<int64_t>(static_cast<int64_t>(r.bytes) - overhead, 0, body);
  }
  if (stage_ == Stage::headQueued) stage_ = r.bytes > 0 ? Stage::headSent : Stage::headLost;
  bodyQueued_ = 0;
}

void ConnectionResponse::appendHeadLines(std::string& out, const Headers& headers, unsigned excluded) {
  // Names in sorted order, so that the head does not depend on the order a handler set them in.
  const auto& fields = headers.fields();
  const Headers::Field* sorted[32];
  std::vector<const Headers::Field*> many;
  const Headers::Field** order = sorted;
  if (fields.size() > 32) {
    many.resize(fields.size());
    order = many.data();
  }
  size_t count = 0;
  for (const auto& f : fields) {
    if (f.values.empty() || !validHeaderFieldName(f.name) || isExcluded(f.name, excluded)) continue;
    order[count++] = &f;
  }
  std::sort(order, order + count, [](const Headers::Field* a, const Headers::Field* b) { return a->name < b->name; });
  for (size_t i = 0; i < count; ++i) {
    for (const std::string& value : order[i]->values) {
      out.append(order[i]->name);
      out.append(": ");
      appendCleanValue(out, value);
      out.append("\r\n");
    }
  }
}

void ConnectionResponse::queueHead(std::string_view firstBytes, bool handlerDone) {
  const HeadFields known(frozen_);
  FramingInput in = framingInput(known, firstBytes.size(), handlerDone);
  // What the handler left of the request body is dropped only where that can keep the connection.
  if (req_.contentLength != 0 && decideFraming(in).keepAlive) in.bodyLeft = drainRequestBody();
  const ResponseFraming framing = decideFraming(in);
  contentLength_ = framing.body.length;
  chunked_ = framing.framing == BodyFraming::chunked;
  closeAfterReply_ = !framing.keepAlive;
  if (framing.bodyRefused) bodyRefused_ = true;
  appendHead(known, framing, firstBytes);
  stage_ = Stage::headQueued;
  emit(pending_);
  pending_.clear();
}

FramingInput ConnectionResponse::framingInput(const HeadFields& known, size_t heldBytes, bool handlerDone) const {
  FramingInput in;
  in.request = req_;
  in.handler = {status_, contentLength_, handlerDone, static_cast<int64_t>(heldBytes)};
  if (known.connection) in.handlerConnection = HeadFields::first(known.connection);
  in.closeAsked = closeAfterReply_;
  in.keepAlivesEnabled = conn_.keepAlivesEnabled();
  in.continueUnanswered = continue_ != Continue::notAsked && !conn_.bodyEnded();
  return in;
}

RequestBodyLeft ConnectionResponse::drainRequestBody() {
  if (continue_ == Continue::notAsked) {
    // Too much to read for nothing.
    if (conn_.unreadBodyBytes() >= ResponseConnection::kDrainLimit) return RequestBodyLeft::tooLarge;
  } else if (continue_ != Continue::sent) {
    return RequestBodyLeft::none;  // the client was not asked for its body
  }
  switch (conn_.drainBody(ResponseConnection::kDrainLimit)) {
    case ResponseConnection::DrainResult::ended:
      return RequestBodyLeft::none;
    case ResponseConnection::DrainResult::moreLeft:
      return RequestBodyLeft::tooLarge;
    case ResponseConnection::DrainResult::failed:
      return RequestBodyLeft::unreadable;
  }
  return RequestBodyLeft::none;
}

void ConnectionResponse::appendHead(const HeadFields& known, const ResponseFraming& framing,
                                    std::string_view firstBytes) {
  // The framing is the server's alone: a handler's Transfer-Encoding is never sent, and its
  // Content-Length only as the number commitStatus read.
  unsigned excluded = kExcludeContentLength | kExcludeTransferEncoding;
  if (framing.connection != ConnectionField::handler) excluded |= kExcludeConnection;
  std::string_view sniffedType;
  if (framing.body.allowed) {
    if (HeadFields::first(known.contentEncoding).empty() && !known.contentType && !firstBytes.empty())
      sniffedType = detectContentType(firstBytes);
  } else if (status_ == 304) {
    excluded |= kExcludeContentType;  // a 304 has no body of its own to describe
  }
  appendStatusLine(out_, req_.http11, status_);
  appendHeadLines(out_, frozen_, excluded);
  if (!known.date) appendField(out_, "Date", brevant::currentHttpDate());
  if (framing.framing == BodyFraming::contentLength)
    appendField(out_, "Content-Length", std::to_string(framing.body.length));
  if (!sniffedType.empty()) appendField(out_, "Content-Type", sniffedType);
  if (framing.connection == ConnectionField::keepAlive) appendField(out_, "Connection", "keep-alive");
  if (framing.connection == ConnectionField::close) appendField(out_, "Connection", "close");
  if (chunked_) appendField(out_, "Transfer-Encoding", "chunked");
  out_.append("\r\n");
}

bool ConnectionResponse::finish() {
  if (stage_ == Stage::open) commitStatus(200);
  if (!headWrittenOut()) queueHead(pending_, true);
  if (chunked_ && !req_.head && !writeFailed_) out_.append("0\r\n\r\n");
  sendLastOut();
  if (closeAfterReply_ || writeFailed_) return false;
  // A handler that declared a length and wrote less leaves the client waiting for the rest.
  if (!req_.head && contentLength_ != -1 && statusAllowsBody(status_) && contentLength_ != written_) return false;
  return true;
}

}  // namespace http
