// HTTP/2 on one connection (over TLS when ALPN chose "h2", or plain TCP when the client opened with the
// HTTP/2 preface): the framing, flow control and HPACK come from nghttp2; this maps each stream to an
// http::Request, runs the server's Handler for it as a task of its own on the connection's event loop,
// and carries the handler's response back as HEADERS and DATA frames.
//
// Threads: nghttp2 is not thread-safe, so one mutex (`mu_`) guards the nghttp2 session and every
// stream's shared state. The socket is read and written by one thread at a time, the "pump": whoever
// finds it free (the loop thread when the socket became readable, or a handler thread that queued
// output) takes it, and others that need it meanwhile leave a note for the pump to go round again.
// The pump writes without the mutex, so a socket that does not drain never stalls the handlers of the
// other streams while they queue output. It reads only when the socket said it was readable (or the
// last read stopped short of the end), so a handler's pump costs no system call for input that is
// not there. With nothing to read and nothing to write the session is parked: an async_wait on the
// socket and a timer, no thread.
//
// Batches: the requests one read brings in start together. A lone request whose connection has no
// other handler running runs at once on the loop's thread that read it (as an HTTP/1.1 request
// does); several are posted to the loop as tasks of their own, followed by one flush, so that their
// finished responses leave in one write rather than one TLS record and system call each.
//
// Handlers: a stream whose handler blocks (a CGI program, a database wait) says so with BlockingScope
// or WatchedScope as over HTTP/1.1, and the reactor runs the loop on another thread meanwhile, so the
// other streams of the connection go on. A handler whose output queue is full, or that waits for body
// bytes, waits on its stream (in a BlockingScope) until the pump moved things along, a deadline passed
// or the stream was reset.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/deadline.h"
#include "http/transport.h"

struct nghttp2_session;

namespace http {

struct ServerContext;

namespace h2 {

struct Stream;
class HeadFields;

// The 24 bytes an HTTP/2 client opens every connection with.
inline constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// True when `bytes` could be the start of the preface (or holds all of it, followed by anything).
bool couldBePreface(std::string_view bytes);

// Streams one connection may have open at once (advertised in SETTINGS).
inline constexpr uint32_t kMaxConcurrentStreams = 128;

struct SessionSetup {
  ServerContext& server;
  boost::asio::ip::tcp::socket& socket;  // non-blocking, bound to one of the reactor's loops
  Transport& transport;                  // the socket's byte stream (TLS after its handshake, or plain)
  std::string remoteAddr;                // "127.0.0.1:50312"
  bool tls = false;
  std::string received;  // bytes already read off the transport (the preface, or part of it)
  // Kept alive while the session runs: the owner of the socket and transport.
  std::shared_ptr<void> owner;
  // Runs once when the session is over (on the thread that ended it); the owner closes the socket.
  std::function<void()> closed;
};

class Session final : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(SessionSetup setup);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends the server's SETTINGS, takes in what was received with the setup and begins serving.
  void start();

  // For the graceful shutdown, from any thread. The first call sends GOAWAY (no new streams); the
  // session closes once no stream runs. True when it is closed.
  bool closeIfIdle(Clock::time_point quietSince);
  // Cuts every running stream off (their writes fail, cancelled() turns true) and closes.
  void cutOff();

  // ---- for the streams (stream.cpp) --------------------------------------------------------------
  // Each takes `mu_` itself. False once the stream can no longer be written to.
  bool submitInformational(Stream& s, HeadFields& fields);
  // Submits the final head; `endStream` when no body follows. `bodyFollows`: the caller queues body
  // bytes at once, and the head goes out with them.
  bool submitHead(Stream& s, HeadFields& fields, bool endStream, bool bodyFollows = false);
  // Queues body bytes, waiting while the stream's queue is full (until the write deadline). `last`:
  // the body ends with them.
  bool queueBody(Stream& s, std::string_view data, bool last = false);
  // Queues `length` bytes of the file `fd` from `offset`, read straight into the stream's queue.
  // `endsBody`: the range ends the body; once the queue is full its rest becomes the stream's file
  // tail instead of being waited for.
  struct FileQueued {
    int64_t bytes = 0;
    enum { ok, fileEnded, failed } status = ok;
  };
  FileQueued queueFile(Stream& s, int fd, int64_t offset, int64_t length, bool endsBody = false);
  // No more body: END_STREAM follows the queued bytes. `complete` false: the body is short of what
  // the head announced, and the stream is reset instead.
  void endBody(Stream& s, bool complete);
  // Reads request body bytes for the handler, waiting for them until the read deadline.
  struct BodyRead {
    size_t size = 0;
    bool eof = false;
    std::string error;
  };
  BodyRead readBody(Stream& s, char* buffer, size_t capacity);
  bool streamCancelled(Stream& s);

  // ---- nghttp2 callbacks (session.cpp), mu_ held ---------------------------------------------------
  int onBeginHeadersFrame(int32_t streamId);
  int onBeginHeaders(int32_t streamId);
  int onHeader(int32_t streamId, std::string_view name, std::string_view value);
  int onFrameRecv(int type, uint8_t flags, int32_t streamId, bool requestHead);
  int onDataChunk(int32_t streamId, const uint8_t* data, size_t length);
  int onStreamClose(int32_t streamId, uint32_t errorCode);
  int onFrameSent(int type, uint8_t flags, int32_t streamId);
  long readData(int32_t streamId, uint8_t* buffer, size_t length, uint32_t* dataFlags);
  int sendData(int32_t streamId, const uint8_t* frameHead, size_t length, size_t padding);

 private:
  // Runs the pump now, or leaves a note for the thread running it; a task of the loop.
  void pump();
  void pumpLocked(std::unique_lock<std::mutex>& lock);
  // The same with mu_ held: runs the pump on this thread, or leaves the note. `loopTask`: the caller
  // is a task of the loop (not a handler), so a lone new request may run on this thread at once.
  void runPumpLocked(std::unique_lock<std::mutex>& lock, bool loopTask = false);
  // A handler's output is complete: it goes out now, or with the flush of its batch.
  void flushFinishedLocked(std::unique_lock<std::mutex>& lock, Stream& s);
  // Reads what the transport holds into nghttp2. False when the session must end.
  enum class Input { drained, budgetUsed, ended };
  Input readInputLocked();
  // Ends the session: no more I/O; waiting handlers are woken and fail.
  void closeLocked(std::unique_lock<std::mutex>& lock);
  void parkSoonLocked();
  void parkLocked();
  // Reads and drops what the peer still sends after our last frames, then closes.
  void lingerLocked(std::unique_lock<std::mutex>& lock);
  void onReadable(uint64_t ticket);
  void onReceived(uint64_t ticket, const boost::system::error_code& ec, size_t bytes);
  void armTimerLocked();
  void onTimer(uint64_t generation);
  void checkDeadlinesLocked();
  void startHandlerLocked(const std::shared_ptr<Stream>& s);
  // Starts the handlers of the requests the pump took in (see Batches above).
  void startBatchLocked(std::unique_lock<std::mutex>& lock, bool loopTask);
  void maybeStartLocked(const std::shared_ptr<Stream>& s);
  void runHandler(const std::shared_ptr<Stream>& s);
  void handlerFinished(const std::shared_ptr<Stream>& s);
  bool prepareRequestLocked(const std::shared_ptr<Stream>& s);
  // Answers a request the server refuses itself (a head too large, a bad target), without a handler.
  void refuseLocked(Stream& s, int status, std::string_view reason);
  // Answers `status` with `text` (plain text; none when empty) without a handler.
  void answerHereLocked(Stream& s, int status, std::string_view text);
  void resetStreamLocked(Stream& s, uint32_t errorCode);
  // The stream's queue: waits (pumping) until it has room; false when the stream failed meanwhile.
  bool awaitQueueRoomLocked(std::unique_lock<std::mutex>& lock, Stream& s);
  char* queueSpaceLocked(Stream& s, size_t wanted, size_t& room);
  // Reads the next piece of the stream's file tail into its queue; false when the file ended early.
  bool refillFromTailLocked(Stream& s);
  void appendBodyLocked(Stream& s, std::string_view data);
  // The response went out whole: what to do with a request body the client still sends.
  void endUnreadBodyLocked(Stream& s);
  void failStreamLocked(Stream& s, std::string why);
  void resumeLocked(Stream& s);
  void reportLocked(Stream& s);
  void consumeLocked(Stream& s, size_t bytes);
  const std::shared_ptr<Stream>* findLocked(int32_t streamId);
  Stream* streamLocked(int32_t streamId);  // the same, as a plain pointer
  bool idleLocked() const;

  ServerContext& server_;
  boost::asio::ip::tcp::socket& socket_;
  Transport& transport_;
  const std::string remoteAddr_;
  const bool tls_;
  std::string received_;
  std::shared_ptr<void> owner_;
  std::function<void()> closedCallback_;
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;

  std::mutex mu_;
  nghttp2_session* ng_ = nullptr;
  std::map<int32_t, std::shared_ptr<Stream>> streams_;  // open in nghttp2, or with a handler running
  // Complete requests beyond the running limit (a vector: a deque's first block would cost every
  // idle session half a KiB).
  std::vector<std::shared_ptr<Stream>> waitingToStart_;
  std::vector<std::shared_ptr<Stream>> batch_;          // counted as running, not started yet
  int handlersRunning_ = 0;
  bool pumping_ = false;     // a thread runs the pump
  bool pumpAgain_ = false;   // something happened that the running pump has to look at
  bool mayRead_ = true;      // the transport may hold input (no read ended in "would block" since)
  bool flushPosted_ = false; // a pump task follows the handlers of a batch
  bool parkPosted_ = false;  // a parkSoonLocked task is queued
  bool readWaiting_ = false; // an async_wait for the socket is outstanding
  std::unique_ptr<char[]> parkBuffer_;  // what a waiting receive takes off the socket
  uint64_t readTicket_ = 0;
  bool timerArmed_ = false;
  Clock::time_point timerDue_{};
  uint64_t timerGeneration_ = 0;
  bool goawaySent_ = false;
  int32_t lastStreamId_ = -1;  // the highest stream the peer opened (-1: none yet)
  std::vector<std::pair<int32_t, int32_t>> skippedIds_;  // [from, to) never opened
  bool cut_ = false;
  bool closed_ = false;
  bool lingering_ = false;
  Deadline lingerDeadline_;
  size_t lingerDrained_ = 0;
  Deadline idleDeadline_;  // while no stream is open
  std::string out_;        // frames taken from nghttp2 for one write
};

// Creates the session for a connection and starts it.
std::shared_ptr<Session> serveSession(SessionSetup setup);

}  // namespace h2
}  // namespace http
