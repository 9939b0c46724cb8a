// The byte stream under one connection: plain TCP or TLS over a non-blocking socket, with reads and
// writes that wait at most until a deadline. Only the thread that currently runs the connection
// uses it (an SSL object is never touched by two threads at once).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "http/deadline.h"

namespace http {

enum class IoStatus {
  ok,          // `bytes` moved (reads: at least one)
  wouldBlock,  // nothing to read, or no room to write, now (the calls that do not wait)
  eof,         // the peer ended the stream (or, for sendFile, the file ended early)
  timeout,     // the deadline passed
  failed,      // a socket or TLS error, described in `error`
};

struct IoResult {
  IoStatus status = IoStatus::ok;
  size_t bytes = 0;
  std::string error;
};

class Transport {
 public:
  explicit Transport(int fd) : fd_(fd) {}
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  int fd() const { return fd_; }

  // Reads what is available without waiting.
  virtual IoResult readNow(char* buffer, size_t capacity) = 0;
  // Reads at least one byte, waiting until `deadline`.
  IoResult read(char* buffer, size_t capacity, const Deadline& deadline);
  // Writes every byte of `parts`, waiting until `deadline`. `more`: further bytes follow at once (a
  // file body after its head), so a partial packet may wait for them.
  virtual IoResult write(const iovec* parts, int count, const Deadline& deadline, bool more = false) = 0;
  // Writes `length` bytes of the file `file` from `offset`, waiting for room until `deadline`. `bytes`
  // tells how many went out; eof when the file had fewer bytes.
  IoResult sendFile(int file, int64_t offset, int64_t length, const Deadline& deadline);
  // Like sendFile, but never waits: moves what the socket takes now and says wouldBlock, with the
  // bytes moved, when it takes no more. Bytes the transport made ready for the wire and the socket did
  // not take yet (TLS records) are kept and go out first on the next call.
  virtual IoResult sendFileNow(int file, int64_t offset, int64_t length) = 0;
  // Never waits: hands the socket what it takes of `parts` now and keeps the rest (the unsent bytes),
  // which goes out before anything written later: by flushNow, or first in any later write, which
  // waits for it. ok with every byte of `parts` counted once they are all sent or kept.
  virtual IoResult writeNow(const iovec* parts, int count) = 0;
  // Sends what the socket takes now of the unsent bytes: ok once none are left, wouldBlock while
  // some are.
  IoResult flushNow() { return flushUnsent(nullptr); }
  size_t unsentBytes() const { return unsent_.size() - unsentTaken_; }
  // True when the transport holds input that the socket no longer shows (decrypted TLS records,
  // received bytes handed back), so that waiting for the socket to become readable would be wrong.
  virtual bool hasBufferedInput() const { return hasReceived(); }
  // Bytes the owner took off the socket itself (a receive into `capacity` bytes that stood in for a
  // readiness wait; none after an error or the end) are handed back here: the next reads take them
  // before the socket. A receive that did not fill its buffer left the socket drained, so the first
  // read past these bytes says "would block" without asking the socket (the caller then waits with
  // asio or poll, which look at the socket themselves).
  void giveBackReceived(const char* data, size_t size, size_t capacity) {
    received_.append(data, size);
    drainedAfterReceived_ = size > 0 && size < capacity;
  }
  // After readNow() said wouldBlock: it needs the socket writable rather than readable (TLS).
  bool readNeedsWritable() const { return readWaitEvents_ != 0x001; }
  // Ends the sending direction politely (TLS close_notify, then a TCP FIN). No waiting.
  virtual void shutdownSend() = 0;
  // Says goodbye within the protocol (TLS close_notify) before the socket closes. No waiting.
  virtual void sayGoodbye() {}

 protected:
  // Sends every byte of `parts` on the socket, waiting for room until `deadline` (MSG_MORE with `more`).
  // The unsent bytes go first.
  IoResult sendAll(const iovec* parts, int count, const Deadline& deadline, bool more = false);
  // Sends the unsent bytes, waiting for room until `deadline`, or not at all without one.
  IoResult flushUnsent(const Deadline* deadline);
  // Sends what the socket takes now of `data` behind the unsent bytes and keeps the rest with them.
  IoResult sendOrKeep(const char* data, size_t size);
  // One send of what the socket takes now of `data`: ok with the bytes moved (maybe none), or failed.
  IoResult sendWhatFits(const char* data, size_t size);
  void keepUnsent(const char* data, size_t size) { unsent_.append(data, size); }
  bool hasReceived() const { return receivedTaken_ < received_.size(); }
  // Moves up to `capacity` handed-back bytes into `buffer`; returns how many.
  size_t takeReceived(char* buffer, size_t capacity);
  // True once, for the first read past handed-back bytes that left the socket drained.
  bool skipDrainedRead() { return std::exchange(drainedAfterReceived_, false); }

  // The direction readNow() last needed (TLS may have to write while reading).
  short readWaitEvents_ = 0x001;  // POLLIN
  int fd_;

 private:
  std::string received_;
  size_t receivedTaken_ = 0;
  bool drainedAfterReceived_ = false;
  std::string unsent_;
  size_t unsentTaken_ = 0;
};

// Plain TCP.
class PlainTransport final : public Transport {
 public:
  using Transport::Transport;
  IoResult readNow(char* buffer, size_t capacity) override;
  IoResult write(const iovec* parts, int count, const Deadline& deadline, bool more = false) override;
  IoResult sendFileNow(int file, int64_t offset, int64_t length) override;
  IoResult writeNow(const iovec* parts, int count) override;
  void shutdownSend() override;
};

}  // namespace http
