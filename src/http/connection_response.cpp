#include "http/connection_response.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "base/http_date.h"
#include "base/log.h"
#include "http/connection.h"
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

bool bodyAllowedForStatus(int code) {
  if (code >= 100 && code <= 199) return false;
  return code != 204 && code != 304;
}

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

// The response headers that shape the head, found in one pass over the handler's map instead of a
// lookup each.
struct HeadFields {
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

void ConnectionResponse::begin(const RequestTraits& traits) {
  req_ = traits;
  headers_.clear();
  frozen_.clear();
  takeSpare(headers_, tSpareHeaders[0]);
  takeSpare(frozen_, tSpareHeaders[1]);
  headersCopied_ = false;
  status_ = 0;
  wroteHeader_ = wroteWireHead_ = chunking_ = handlerDone_ = false;
  closeAfterReply_ = bodyRefused_ = writeFailed_ = false;
  continueWanted_ = canWriteContinue_ = wroteContinue_ = false;
  contentLength_ = -1;
  written_ = 0;
  headQueued_ = headSent_ = false;
  bodyQueued_ = bodySent_ = 0;
  pending_.clear();
  if (!hasHeapRoom(out_)) {
    if (hasHeapRoom(tSpareOut)) out_.swap(tSpareOut);
    else out_.reserve(kFirstOutputRoom);
  }
  out_.clear();
}

void ConnectionResponse::releaseBuffers() {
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
  if (wroteHeader_ && !headersCopied_) {
    headers_ = frozen_;
    headersCopied_ = true;
  }
  return headers_;
}

void ConnectionResponse::commitStatus(int code) {
  wroteHeader_ = true;
  status_ = code;
  std::swap(frozen_, headers_);  // both keep their room
  headers_.clear();
  headersCopied_ = false;
  std::string length = frozen_.get("Content-Length");
  if (!length.empty()) {
    int64_t value = -1;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
    if (ec == std::errc() && end == length.data() + length.size() && value >= 0) {
      contentLength_ = value;
    } else {
      brevant::logf("http: invalid Content-Length of \"{}\"", length);
      frozen_.del("Content-Length");
    }
  }
}

std::optional<std::string> ConnectionResponse::writeHeader(int code) {
  if (wroteHeader_) {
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
    if (code == 100) canWriteContinue_ = false;
    sendInformational(code);
    return std::nullopt;
  }
  commitStatus(code);
  return std::nullopt;
}

bool ConnectionResponse::sendInformational(int code) {
  if (writeFailed_) return false;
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
  if (!continueWanted_ || wroteContinue_ || !canWriteContinue_) return;
  wroteContinue_ = true;
  canWriteContinue_ = false;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  iovec part{const_cast<char*>(kContinue.data()), kContinue.size()};
  if (conn_.send(&part, 1, false).status != IoStatus::ok) failWrite();
}

void ConnectionResponse::closeAfterReply(bool bodyRefused) {
  closeAfterReply_ = true;
  if (bodyRefused) bodyRefused_ = true;
  if (!wroteHeader_) headers_.set("Connection", "close");
}

bool ConnectionResponse::write(std::string_view data) {
  canWriteContinue_ = false;
  if (!wroteHeader_) commitStatus(200);
  if (conn_.cut_.load(std::memory_order_relaxed)) failWrite();
  if (data.empty()) return !writeFailed_;
  if (!bodyAllowedForStatus(status_)) return false;
  written_ += static_cast<int64_t>(data.size());
  if (contentLength_ != -1 && written_ > contentLength_) return false;
  if (!wroteWireHead_) {
    if (pending_.size() + data.size() <= kBufferBeforeChunking) {
      pending_.append(data);
      return !writeFailed_;
    }
    // More than fits before the handler ends: the head goes out now, judged on the first bytes.
    std::string sample = pending_;
    sample.append(data.substr(0, kSniffLength > sample.size() ? kSniffLength - sample.size() : 0));
    writeHead(sample);
    emit(pending_);
    pending_.clear();
  }
  emit(data);
  return !writeFailed_;
}

bool ConnectionResponse::writeFile(int fd, int64_t offset, int64_t length) {
  canWriteContinue_ = false;
  if (!wroteHeader_) commitStatus(200);
  if (length <= 0) return !writeFailed_;
  if (!bodyAllowedForStatus(status_)) return false;
  if (contentLength_ != -1 && written_ + length > contentLength_) return false;
  if (writeFailed_) return false;
  if (req_.head) {
    // Nothing is sent for HEAD; the bytes only count.
    written_ += length;
    return true;
  }
  if (!wroteWireHead_) {
    // The first bytes decide the content type when none is set, as for write().
    if (!frozen_.has("Content-Type") && written_ < static_cast<int64_t>(kSniffLength)) {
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
    }
    if (!wroteWireHead_) {
      writeHead(std::string_view(pending_).substr(0, kSniffLength));
      emit(pending_);
      pending_.clear();
    }
  }
  written_ += length;
  if (chunking_) out_.append(fmt::format("{:x}\r\n", length));
  if (length <= kInlineFileLimit) {
    // Small files ride behind the head in one write.
    size_t start = out_.size();
    out_.resize(start + static_cast<size_t>(length));
    ssize_t n = ::pread(fd, out_.data() + start, static_cast<size_t>(length), offset);
    if (n < 0) n = 0;
    out_.resize(start + static_cast<size_t>(n));
    bodyQueued_ += n;
    if (n < length) {
      written_ -= length - n;
      closeAfterReply_ = true;
      return false;
    }
    if (chunking_) out_.append("\r\n");
    if (out_.size() >= kFlushThreshold) sendOut();
    return !writeFailed_;
  }
  sendOut({}, false, true);
  if (writeFailed_) return false;
  IoResult r = conn_.sendFile(fd, offset, length);
  bodySent_ += static_cast<int64_t>(r.bytes);
  if (r.status == IoStatus::eof) {
    written_ -= length - static_cast<int64_t>(r.bytes);
    closeAfterReply_ = true;
    return false;
  }
  if (r.status != IoStatus::ok) {
    failWrite();
    return false;
  }
  if (chunking_) out_.append("\r\n");
  return true;
}

bool ConnectionResponse::cancelled() { return conn_.clientGone(); }

void ConnectionResponse::failWrite() {
  writeFailed_ = true;
  closeAfterReply_ = true;
  out_.clear();
  headQueued_ = false;
  bodyQueued_ = 0;
}

void ConnectionResponse::emit(std::string_view data) {
  if (req_.head || data.empty() || writeFailed_) return;
  if (chunking_) out_.append(fmt::format("{:x}\r\n", data.size()));
  if (data.size() >= kFlushThreshold) {
    sendOut(data, chunking_);
    return;
  }
  out_.append(data);
  bodyQueued_ += static_cast<int64_t>(data.size());
  if (chunking_) out_.append("\r\n");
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
  if (headQueued_ && r.bytes > 0) headSent_ = true;
  headQueued_ = false;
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

void ConnectionResponse::writeHead(std::string_view firstBytes) {
  wroteWireHead_ = true;
  headQueued_ = true;
  const Headers& h = frozen_;
  const bool keepAlivesEnabled = conn_.keepAlivesEnabled();
  // The framing is the server's alone: a handler's Transfer-Encoding is never sent, and its
  // Content-Length only as the number commitStatus read (written below).
  unsigned excluded = kExcludeContentLength | kExcludeTransferEncoding;
  std::string_view setContentType;
  std::string_view setConnection;

  const HeadFields known(h);
  const std::string_view connection = HeadFields::first(known.connection);

  const bool handlerSetLength = contentLength_ != -1;
  // A finished handler whose whole output is known gets its length.
  if (handlerDone_ && bodyAllowedForStatus(status_) && contentLength_ == -1 && (!req_.head || !firstBytes.empty()))
    contentLength_ = static_cast<int64_t>(firstBytes.size());

  bool hasCL = contentLength_ != -1;
  if (req_.wants10KeepAlive && keepAlivesEnabled) {
    if (handlerSetLength && connection == "keep-alive") closeAfterReply_ = false;
  }
  if (req_.wants10KeepAlive && (req_.head || hasCL || !bodyAllowedForStatus(status_))) {
    if (!known.connection) setConnection = "keep-alive";
  } else if (!req_.http11 || req_.wantsClose) {
    closeAfterReply_ = true;
  }
  if (connection == "close" || !keepAlivesEnabled) closeAfterReply_ = true;

  // A client that asked for "100 Continue" and did not get it may still send its body, or not: the
  // connection cannot be trusted for another request.
  if (continueWanted_ && !conn_.bodyEnded()) closeAfterReply_ = true;

  // Drop what the handler left of the request body, up to a limit, to keep the connection.
  if (req_.contentLength != 0 && !closeAfterReply_) {
    bool discard = false;
    bool tooBig = false;
    if (continueWanted_) {
      discard = wroteContinue_;
    } else if (conn_.unreadBodyBytes() >= Connection::kDrainLimit) {
      tooBig = true;
    } else {
      discard = true;
    }
    if (discard) {
      switch (conn_.drainBody(Connection::kDrainLimit)) {
        case Connection::DrainResult::ended:
          break;
        case Connection::DrainResult::moreLeft:
          tooBig = true;
          break;
        case Connection::DrainResult::failed:
          closeAfterReply_ = true;
          break;
      }
    }
    if (tooBig) {
      closeAfterReply_ = true;
      bodyRefused_ = true;
      excluded |= kExcludeConnection;
      setConnection = "close";
    }
  }

  if (bodyAllowedForStatus(status_)) {
    if (HeadFields::first(known.contentEncoding).empty() && !known.contentType && !firstBytes.empty())
      setContentType = detectContentType(firstBytes);
  } else if (status_ == 304) {
    excluded |= kExcludeContentType;
  }

  bool sendLength = false;
  if (req_.head || !bodyAllowedForStatus(status_)) {
    sendLength = hasCL && bodyAllowedForStatus(status_);  // HEAD: the length a GET would have
  } else if (hasCL) {
    sendLength = true;
  } else if (req_.http11) {
    chunking_ = true;
  } else {
    // HTTP/1.0 without a length: the body ends when the connection does.
    closeAfterReply_ = true;
  }

  if (closeAfterReply_ && (!keepAlivesEnabled || !headerHasToken(connection, "close"))) {
    excluded |= kExcludeConnection;
    if (req_.http11) setConnection = "close";
  }

  appendStatusLine(out_, req_.http11, status_);
  appendHeadLines(out_, h, excluded);
  if (!known.date) {
    out_.append("Date: ");
    out_.append(brevant::currentHttpDate());
    out_.append("\r\n");
  }
  if (sendLength) {
    out_.append("Content-Length: ");
    out_.append(std::to_string(contentLength_));
    out_.append("\r\n");
  }
  if (!setContentType.empty()) {
    out_.append("Content-Type: ");
    out_.append(setContentType);
    out_.append("\r\n");
  }
  if (!setConnection.empty()) {
    out_.append("Connection: ");
    out_.append(setConnection);
    out_.append("\r\n");
  }
  if (chunking_) out_.append("Transfer-Encoding: chunked\r\n");
  out_.append("\r\n");
}

bool ConnectionResponse::finish() {
  handlerDone_ = true;
  if (!wroteHeader_) commitStatus(200);
  if (!wroteWireHead_) {
    writeHead(pending_);
    emit(pending_);
    pending_.clear();
  }
  if (chunking_ && !req_.head && !writeFailed_) out_.append("0\r\n\r\n");
  sendOut();
  if (closeAfterReply_ || writeFailed_) return false;
  // A handler that declared a length and wrote less leaves the client waiting for the rest.
  if (!req_.head && contentLength_ != -1 && bodyAllowedForStatus(status_) && contentLength_ != written_) return false;
  return true;
}

}  // namespace http
