/*
 * Moves bytes between callers and one non-blocking socket, turning calls that never wait into
 * calls that wait until a deadline. Reads try handed-back bytes before the socket, and the waiting
 * loops poll only after a call reports that it would block. Every send path deals first with the
 * unsent bytes, because they are earlier in the stream and sending around them would reorder it.
 * EINTR is retried at once, and a full socket is treated as a state to wait out or report rather
 * than an error.
 */
#include "http/transport.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "base/system_error.h"
#include "http/fd_wait.h"

namespace http {

// The attempt comes before the wait, so input that is already at hand is returned even when the
// deadline has passed. What to poll for is taken from readWaitEvents_ after each attempt, since
// readNow may change the direction it needs.
IoResult Transport::read(char* buffer, size_t capacity, const Deadline& deadline) {
  while (true) {
    IoResult r = readNow(buffer, capacity);
    if (r.status != IoStatus::wouldBlock) return r;
    WaitResult w = waitForFd(fd_, readWaitEvents_, deadline);
    if (w == WaitResult::timeout) return {IoStatus::timeout, 0, "i/o timeout"};
    if (w == WaitResult::failed) return {IoStatus::failed, 0, brevant::systemErrorReason(errno)};
  }
}

size_t Transport::takeReceived(char* buffer, size_t capacity) {
  size_t n = std::min(capacity, received_.size() - receivedTaken_);
  std::memcpy(buffer, received_.data() + receivedTaken_, n);
  // Taking only moves an index; the string is not shifted. With 10 bytes held and a capacity of 4,
  // three calls return 4, 4 and 2, and the last one releases the string.
  receivedTaken_ += n;
  if (receivedTaken_ == received_.size()) {
    // Small as a request: given back whole, so that an idle connection keeps no buffer.
    std::string().swap(received_);
    receivedTaken_ = 0;
  }
  return n;
}

IoResult PlainTransport::readNow(char* buffer, size_t capacity) {
  if (size_t n = takeReceived(buffer, capacity); n > 0) return {IoStatus::ok, n, {}};
  // This flag clears itself, so just one read is answered without a system call. The next one asks
  // the socket again, which is what lets read() make progress after its wait.
  if (skipDrainedRead()) return {IoStatus::wouldBlock, 0, {}};
  while (true) {
    ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n > 0) return {IoStatus::ok, static_cast<size_t>(n), {}};
    // A return of 0 from recv on a stream means that the peer closed its sending side.
    if (n == 0) return {IoStatus::eof, 0, "EOF"};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::wouldBlock, 0, {}};
    return {IoStatus::failed, 0, brevant::systemErrorReason(errno)};
  }
}

// A full socket ends the loop with ok, so callers must compare `bytes` with `size` to learn
// whether something is left. A failure also reports the bytes that went out before it.
IoResult Transport::sendWhatFits(const char* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE, which would by
    // default end the process.
    ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return {IoStatus::failed, sent, brevant::systemErrorReason(errno)};
  }
  return {IoStatus::ok, sent, {}};
}

IoResult Transport::flushUnsent(const Deadline* deadline) {
  while (unsentBytes() > 0) {
    IoResult r = sendWhatFits(unsent_.data() + unsentTaken_, unsentBytes());
    // The count advances before the status is looked at, so bytes that went out ahead of a failure
    // are not sent again by a later flush.
    unsentTaken_ += r.bytes;
    if (r.status != IoStatus::ok) return {r.status, 0, r.error};
    if (unsentBytes() == 0) break;
    if (deadline == nullptr) return {IoStatus::wouldBlock, 0, {}};
    WaitResult w = waitForFd(fd_, POLLOUT, *deadline);
    if (w == WaitResult::timeout) return {IoStatus::timeout, 0, "i/o timeout"};
    if (w == WaitResult::failed) return {IoStatus::failed, 0, brevant::systemErrorReason(errno)};
  }
  // Given back whole once sent, so that an idle connection holds no buffer.
  std::string().swap(unsent_);
  unsentTaken_ = 0;
  return {IoStatus::ok, 0, {}};
}

IoResult Transport::sendOrKeep(const char* data, size_t size) {
  size_t sent = 0;
  // With older bytes still waiting, nothing is sent here and all of `data` is queued behind them.
  // Callers see the full size as accepted in either case.
  if (unsentBytes() == 0) {
    IoResult r = sendWhatFits(data, size);
    if (r.status != IoStatus::ok) return r;
    sent = r.bytes;
  }
  keepUnsent(data + sent, size - sent);
  return {IoStatus::ok, size, {}};
}

IoResult Transport::sendFile(int file, int64_t offset, int64_t length, const Deadline& deadline) {
  int64_t done = 0;
  while (true) {
    // Each round resumes where the last one stopped: for a length of 100 with 60 bytes moved
    // before the socket filled up, the next call asks for 40 bytes at offset + 60.
    IoResult r = sendFileNow(file, offset + done, length - done);
    done += static_cast<int64_t>(r.bytes);
    if (r.status != IoStatus::wouldBlock) {
      r.bytes = static_cast<size_t>(done);
      return r;
    }
    WaitResult w = waitForFd(fd_, POLLOUT, deadline);
    if (w == WaitResult::timeout) return {IoStatus::timeout, static_cast<size_t>(done), "i/o timeout"};
    if (w == WaitResult::failed) return {IoStatus::failed, static_cast<size_t>(done), brevant::systemErrorReason(errno)};
  }
}

IoResult Transport::sendAll(const iovec* parts, int count, const Deadline& deadline, bool more) {
  // `total` counts bytes of `parts` only, so a result from this flush carries 0 bytes even if some
  // of the unsent ones went out.
  if (unsentBytes() > 0) {
    IoResult flushed = flushUnsent(&deadline);
    if (flushed.status != IoStatus::ok) return flushed;
  }
  // A private copy of the part list, advanced as bytes go out; on the stack for the usual few parts.
  iovec local[16];
  std::vector<iovec> heap;
  iovec* rest = local;
  if (count > 16) {
    heap.assign(parts, parts + count);
    rest = heap.data();
  } else {
    std::copy(parts, parts + count, local);
  }
  const size_t partCount = static_cast<size_t>(count);
  size_t first = 0;
  size_t total = 0;
  while (first < partCount) {
    // Empty parts must be stepped over here. A send of nothing returns 0 and advances nothing, so
    // a list of empty parts would otherwise loop forever.
    if (rest[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = rest + first;
    // The kernel rejects a message with more than IOV_MAX parts, so a longer list goes out over
    // several rounds.
    msg.msg_iovlen = std::min<size_t>(partCount - first, IOV_MAX);
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::failed, total, brevant::systemErrorReason(errno)};
      WaitResult w = waitForFd(fd_, POLLOUT, deadline);
      if (w == WaitResult::timeout) return {IoStatus::timeout, total, "i/o timeout"};
      if (w == WaitResult::failed) return {IoStatus::failed, total, brevant::systemErrorReason(errno)};
      continue;
    }
    total += static_cast<size_t>(n);
    size_t sent = static_cast<size_t>(n);
    // A send may stop inside a part. With parts of 10 and 20 bytes and 15 sent, the first part is
    // finished and the second then starts 5 bytes further on with 15 left.
    while (sent > 0 && first < partCount) {
      size_t take = std::min(sent, rest[first].iov_len);
      rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + take;
      rest[first].iov_len -= take;
      sent -= take;
      if (rest[first].iov_len == 0) ++first;
    }
  }
  return {IoStatus::ok, total, {}};
}

IoResult PlainTransport::write(const iovec* parts, int count, const Deadline& deadline, bool more) {
  return sendAll(parts, count, deadline, more);
}

IoResult PlainTransport::writeNow(const iovec* parts, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  size_t sent = 0;
  if (unsentBytes() > 0) {
    // wouldBlock is not an error here: the send below is then skipped, `sent` stays 0 and every
    // part is queued behind the older bytes.
    IoResult flushed = flushNow();
    if (flushed.status == IoStatus::failed) return {IoStatus::failed, 0, flushed.error};
  }
  if (unsentBytes() == 0) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(parts);
    // Parts beyond IOV_MAX are not offered to the socket; the loop below keeps them whole.
    msg.msg_iovlen = static_cast<size_t>(std::min(count, IOV_MAX));
    ssize_t n;
    do n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::failed, 0, brevant::systemErrorReason(errno)};
    if (n > 0) sent = static_cast<size_t>(n);
  }
  // What the socket did not take is kept, in order.
  size_t skip = sent;
  for (int i = 0; i < count; ++i) {
    size_t drop = std::min(skip, parts[i].iov_len);
    skip -= drop;
    keepUnsent(static_cast<const char*>(parts[i].iov_base) + drop, parts[i].iov_len - drop);
  }
  return {IoStatus::ok, total, {}};
}

IoResult PlainTransport::sendFileNow(int file, int64_t offset, int64_t length) {
  if (unsentBytes() > 0) {
    IoResult flushed = flushNow();
    // Returning wouldBlock with 0 bytes tells sendFile to wait and then ask for the same file
    // range again.
    if (flushed.status != IoStatus::ok) return flushed;
  }
  off_t position = static_cast<off_t>(offset);
  int64_t left = length;
  while (left > 0) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(left, 1 << 30));
    // sendfile advances `position` itself and leaves the descriptor's own file offset alone, so
    // only `left` needs updating here.
    ssize_t n = ::sendfile(fd_, file, &position, chunk);
    if (n > 0) {
      left -= n;
      continue;
    }
    const size_t moved = static_cast<size_t>(length - left);
    if (n == 0) return {IoStatus::eof, moved, "file ended early"};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::failed, moved, brevant::systemErrorReason(errno)};
    return {IoStatus::wouldBlock, moved, {}};
  }
  return {IoStatus::ok, static_cast<size_t>(length), {}};
}

// Closes the sending half only; the peer's remaining bytes can still be read.
void PlainTransport::shutdownSend() { ::shutdown(fd_, SHUT_WR); }

}  // namespace http
