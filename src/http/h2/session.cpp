#include "http/h2/session.h"

#include <fcntl.h>
#include <malloc.h>
#include <nghttp2/nghttp2.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "base/http_date.h"
#include "base/log.h"
#include "http/answered_request.h"
#include "http/blocking.h"
#include "http/h2/head_fields.h"
#include "http/h2/stream.h"
#include "http/response_writer.h"
#include "http/server_context.h"
#include "http/url_decode.h"

namespace http::h2 {

namespace asio = boost::asio;

namespace {

// Flow control: what a stream and the whole connection may have in flight towards us. Body bytes
// wait in memory until the handler reads them, so these bound what a client can make the server hold.
constexpr int32_t kStreamWindow = 256 << 10;
constexpr int32_t kConnectionWindow = 4 << 20;
// Response bytes a handler may have queued on its stream before its writes wait for the peer.
constexpr size_t kQueueLimit = 256 << 10;
// Frames gathered for one write: small frames of several streams go out in one TLS record.
constexpr size_t kWriteBatch = 64 << 10;
// A file body is read into the queue in steps of this size.
constexpr size_t kFileQueueStep = 64 << 10;
// Input taken in one turn of the pump before others get the loop.
constexpr size_t kReadTurn = 256 << 10;
// Streams reset by the peer: a burst of this many, then this many per second, else the connection
// ends (rapid reset floods).
constexpr uint64_t kResetBurst = 200;
constexpr uint64_t kResetRate = 33;
// Ranges of stream numbers a client skipped over that are remembered (see onBeginHeadersFrame).
constexpr size_t kSkippedRangesKept = 64;
// How long and how much a closing session keeps reading what the peer still sends.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr size_t kLingerDrainLimit = 4 << 20;
// What a session waiting for input receives at once (see parkLocked).
constexpr size_t kParkBufferSize = 256;

Session* sessionOf(void* userData) { return static_cast<Session*>(userData); }

// nghttp2's memory. Its blocks of this size and more (the 16 KiB frame buffer every session keeps)
// get pages of their own: a session that only ever made small frames then holds just the first of
// them resident, whatever pages the heap would have handed out. Every block carries a header: 0 for
// the heap's, else the size of its own mapping.
constexpr size_t kOwnPagesFrom = 8 << 10;
constexpr size_t kBlockHeader = 16;  // keeps the heap's alignment

void* heapBlock(size_t size) {
  void* p = std::malloc(size + kBlockHeader);
  if (!p) return nullptr;
  *static_cast<size_t*>(p) = 0;
  return static_cast<char*>(p) + kBlockHeader;
}

void* ngMalloc(size_t size, void*) {
  if (size + kBlockHeader < kOwnPagesFrom) return heapBlock(size);
  size_t total = size + kBlockHeader;
  void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return heapBlock(size);  // out of mappings: the heap will do
  *static_cast<size_t*>(p) = total;
  return static_cast<char*>(p) + kBlockHeader;
}

void ngFree(void* ptr, void*) {
  if (!ptr) return;
  char* block = static_cast<char*>(ptr) - kBlockHeader;
  size_t mapped = *reinterpret_cast<size_t*>(block);
  if (mapped == 0) std::free(block);
  else ::munmap(block, mapped);
}

void* ngCalloc(size_t count, size_t size, void* user) {
  if (size != 0 && count > SIZE_MAX / size - kBlockHeader) return nullptr;
  void* p = ngMalloc(count * size, user);
  // Mapped pages come zeroed; the heap's do not.
  if (p && *reinterpret_cast<size_t*>(static_cast<char*>(p) - kBlockHeader) == 0) std::memset(p, 0, count * size);
  return p;
}

void* ngRealloc(void* ptr, size_t size, void* user) {
  if (!ptr) return ngMalloc(size, user);
  char* block = static_cast<char*>(ptr) - kBlockHeader;
  size_t mapped = *reinterpret_cast<size_t*>(block);
  if (mapped == 0 && size + kBlockHeader < kOwnPagesFrom) {
    void* p = std::realloc(block, size + kBlockHeader);
    return p ? static_cast<char*>(p) + kBlockHeader : nullptr;
  }
  size_t old = mapped == 0 ? ::malloc_usable_size(block) - kBlockHeader : mapped - kBlockHeader;
  void* p = ngMalloc(size, user);
  if (!p) return nullptr;
  std::memcpy(p, ptr, std::min(old, size));
  ngFree(ptr, user);
  return p;
}

nghttp2_mem kNgMemory{nullptr, ngMalloc, ngFree, ngCalloc, ngRealloc};

int onBeginFrameCallback(nghttp2_session*, const nghttp2_frame_hd* hd, void* userData) {
  if (hd->type != NGHTTP2_HEADERS) return 0;
  return sessionOf(userData)->onBeginHeadersFrame(hd->stream_id);
}

int onBeginHeadersCallback(nghttp2_session*, const nghttp2_frame* frame, void* userData) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  return sessionOf(userData)->onBeginHeaders(frame->hd.stream_id);
}

int onHeaderCallback(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                     const uint8_t* value, size_t valueLength, uint8_t, void* userData) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  return sessionOf(userData)->onHeader(frame->hd.stream_id,
                                       std::string_view(reinterpret_cast<const char*>(name), nameLength),
                                       std::string_view(reinterpret_cast<const char*>(value), valueLength));
}

int onFrameRecvCallback(nghttp2_session*, const nghttp2_frame* frame, void* userData) {
  bool requestHead = frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  return sessionOf(userData)->onFrameRecv(frame->hd.type, frame->hd.flags, frame->hd.stream_id, requestHead);
}

int onDataChunkCallback(nghttp2_session*, uint8_t, int32_t streamId, const uint8_t* data, size_t length,
                        void* userData) {
  return sessionOf(userData)->onDataChunk(streamId, data, length);
}

int onStreamCloseCallback(nghttp2_session*, int32_t streamId, uint32_t errorCode, void* userData) {
  return sessionOf(userData)->onStreamClose(streamId, errorCode);
}

int onFrameSendCallback(nghttp2_session*, const nghttp2_frame* frame, void* userData) {
  return sessionOf(userData)->onFrameSent(frame->hd.type, frame->hd.flags, frame->hd.stream_id);
}

ssize_t readDataCallback(nghttp2_session*, int32_t streamId, uint8_t* buffer, size_t length, uint32_t* dataFlags,
                         nghttp2_data_source*, void* userData) {
  return sessionOf(userData)->readData(streamId, buffer, length, dataFlags);
}

int sendDataCallback(nghttp2_session*, nghttp2_frame* frame, const uint8_t* frameHead, size_t length,
                     nghttp2_data_source*, void* userData) {
  return sessionOf(userData)->sendData(frame->hd.stream_id, frameHead, length, frame->data.padlen);
}

}  // namespace

bool couldBePreface(std::string_view bytes) {
  size_t n = std::min(bytes.size(), kClientPreface.size());
  return bytes.substr(0, n) == kClientPreface.substr(0, n);
}

Session::Session(SessionSetup setup)
    : server_(setup.server),
      socket_(setup.socket),
      transport_(setup.transport),
      remoteAddr_(std::move(setup.remoteAddr)),
      tls_(setup.tls),
      received_(std::move(setup.received)),
      owner_(std::move(setup.owner)),
      closedCallback_(std::move(setup.closed)),
      executor_(socket_.get_executor()),
      timer_(executor_) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, onBeginFrameCallback);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeadersCallback);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeaderCallback);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameRecvCallback);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onDataChunkCallback);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamCloseCallback);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, onFrameSendCallback);
  nghttp2_session_callbacks_set_send_data_callback(callbacks, sendDataCallback);

  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  // Body bytes give the window back only once the handler has read them.
  nghttp2_option_set_no_auto_window_update(options, 1);
  nghttp2_option_set_max_outbound_ack(options, 1000);
  // Response fields are sent from the static table and as literals, never indexed: no table of them
  // is kept per connection (about a kilobyte each, idle ones too), and no time goes into indexing.
  nghttp2_option_set_max_deflate_dynamic_table_size(options, 0);
  nghttp2_option_set_max_settings(options, 32);
  nghttp2_option_set_stream_reset_rate_limit(options, kResetBurst, kResetRate);
  // A header list as large as an HTTP/1.1 head may take, in frames of the default size, and no more.
  nghttp2_option_set_max_continuations(options, server_.headLimit / 16384 + 8);
  nghttp2_option_set_max_send_header_block_length(options, std::max<size_t>(server_.headLimit, 64 << 10));
  nghttp2_session_server_new3(&ng_, callbacks, this, options, &kNgMemory);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
}

Session::~Session() {
  if (ng_) nghttp2_session_del(ng_);
}

std::shared_ptr<Session> serveSession(SessionSetup setup) {
  auto session = std::make_shared<Session>(std::move(setup));
  session->start();
  return session;
}

void Session::start() {
  std::shared_ptr<Session> self = shared_from_this();
  std::unique_lock lock(mu_);
  if (!ng_) {
    closeLocked(lock);
    return;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(std::min<size_t>(server_.headLimit, UINT32_MAX))},
  };
  nghttp2_submit_settings(ng_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(ng_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
  idleDeadline_ = Deadline::after(server_.options.idleTimeout);
  runPumpLocked(lock);
}

// ---- the pump ------------------------------------------------------------------------------------

void Session::pump() {
  std::shared_ptr<Session> self = shared_from_this();
  std::unique_lock lock(mu_);
  flushPosted_ = false;
  if (closed_) return;
  runPumpLocked(lock, true);
}

void Session::runPumpLocked(std::unique_lock<std::mutex>& lock, bool loopTask) {
  if (pumping_) {
    pumpAgain_ = true;
    return;
  }
  pumping_ = true;
  pumpLocked(lock);
  if (!batch_.empty()) startBatchLocked(lock, loopTask);
}

void Session::flushFinishedLocked(std::unique_lock<std::mutex>& lock, Stream& s) {
  // The handler is returning: handlerFinished sends its end, together with its batch.
  if (s.finishing) return;
  runPumpLocked(lock);
}

// Called with pumping_ set by the caller; returns with it cleared (or the session closed) and the
// lock held.
void Session::pumpLocked(std::unique_lock<std::mutex>& lock) {
  if (lingering_) {
    lingerLocked(lock);
    return;
  }
  bool moreInput = false;
  while (true) {
    pumpAgain_ = false;
    if (cut_) {
      closeLocked(lock);
      return;
    }
    Input input = readInputLocked();
    if (input == Input::ended) {
      closeLocked(lock);
      return;
    }
    moreInput = input == Input::budgetUsed;
    out_.clear();
    // (DATA frames are appended by sendData, called from inside mem_send.)
    while (out_.size() < kWriteBatch) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(ng_, &data);
      if (n < 0) {
        closeLocked(lock);
        return;
      }
      if (n == 0) break;
      out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    if (!out_.empty()) {
      // Only the pump uses out_ and the transport, so both go on without the lock: handlers of other
      // streams keep queueing meanwhile.
      iovec part{out_.data(), out_.size()};
      lock.unlock();
      IoResult r = transport_.write(&part, 1, Deadline::after(server_.options.writeTimeout));
      lock.lock();
      if (r.status != IoStatus::ok) {
        closeLocked(lock);
        return;
      }
      continue;
    }
    if (pumpAgain_ && !moreInput) continue;
    break;
  }
  pumping_ = false;
  if (closed_) return;
  if ((!nghttp2_session_want_read(ng_) && !nghttp2_session_want_write(ng_)) || (goawaySent_ && idleLocked())) {
    // The last frames (a GOAWAY) are out. The peer may still be sending: what it sends is read and
    // dropped for a moment after our end, so that it reads our GOAWAY rather than a reset.
    pumping_ = true;
    lingering_ = true;
    transport_.shutdownSend();
    lingerDeadline_ = Deadline::after(kLingerTime);
    lingerLocked(lock);
    return;
  }
  if (streams_.empty()) {
    if (idleDeadline_.none()) idleDeadline_ = Deadline::after(server_.options.idleTimeout);
    // An idle connection keeps no write buffer: thousands of them stay cheap.
    std::string().swap(out_);
  }
  parkSoonLocked();
  armTimerLocked();
  if (moreInput || pumpAgain_) {
    // A busy peer does not keep the loop to itself: the rest is read behind whatever else is ready.
    std::shared_ptr<Session> self = shared_from_this();
    asio::post(executor_, [self] { self->pump(); });
  }
}

Session::Input Session::readInputLocked() {
  if (!received_.empty()) {
    std::string first = std::move(received_);
    received_.clear();
    ssize_t rv = nghttp2_session_mem_recv(ng_, reinterpret_cast<const uint8_t*>(first.data()), first.size());
    if (rv < 0) {
      nghttp2_session_terminate_session(ng_, NGHTTP2_PROTOCOL_ERROR);
      return Input::drained;
    }
  }
  if (!mayRead_) return Input::drained;
  char buffer[16384];
  size_t total = 0;
  while (nghttp2_session_want_read(ng_)) {
    if (total >= kReadTurn) return Input::budgetUsed;
    IoResult r = transport_.readNow(buffer, sizeof buffer);
    switch (r.status) {
      case IoStatus::ok: {
        total += r.bytes;
        ssize_t rv = nghttp2_session_mem_recv(ng_, reinterpret_cast<const uint8_t*>(buffer), r.bytes);
        if (rv < 0) {
          // A peer that broke the protocol beyond what nghttp2 answers itself (a bad preface, a
          // flood): GOAWAY if it can still go out, then the end.
          nghttp2_session_terminate_session(ng_, rv == NGHTTP2_ERR_FLOODED ? NGHTTP2_ENHANCE_YOUR_CALM : NGHTTP2_PROTOCOL_ERROR);
          return Input::drained;
        }
        continue;
      }
      case IoStatus::wouldBlock:
        // Until the socket says otherwise, pumps run for output only.
        mayRead_ = false;
        return Input::drained;
      default:
        return Input::ended;
    }
  }
  return Input::drained;
}

void Session::lingerLocked(std::unique_lock<std::mutex>& lock) {
  char scratch[16384];
  while (lingerDrained_ <= kLingerDrainLimit) {
    IoResult r = transport_.readNow(scratch, sizeof scratch);
    if (r.status == IoStatus::ok) {
      lingerDrained_ += r.bytes;
      continue;
    }
    if (r.status != IoStatus::wouldBlock || lingerDeadline_.passed()) break;
    pumping_ = false;
    mayRead_ = false;
    parkLocked();
    armTimerLocked();
    return;
  }
  closeLocked(lock);
}

// The wait begins behind the loop's other ready work: a peer answered just now has often sent its
// next frames by then, which the wait's first receive takes at once, without a turn through epoll.
void Session::parkSoonLocked() {
  if (readWaiting_ || closed_ || parkPosted_) return;
  parkPosted_ = true;
  std::shared_ptr<Session> self = shared_from_this();
  asio::post(executor_, [self] {
    std::unique_lock lock(self->mu_);
    self->parkPosted_ = false;
    self->parkLocked();
  });
}

void Session::parkLocked() {
  if (readWaiting_ || closed_ || (!lingering_ && !nghttp2_session_want_read(ng_))) return;
  std::shared_ptr<Session> self = shared_from_this();
  if (transport_.readNeedsWritable()) {
    readWaiting_ = true;
    uint64_t ticket = ++readTicket_;
    socket_.async_wait(asio::socket_base::wait_write,
                       [self, ticket](const boost::system::error_code&) { self->onReadable(ticket); });
    return;
  }
  // A receive rather than a readiness wait: asio re-registers the socket with epoll for every wait (a
  // system call each time), while a receive on a drained socket just waits for the next edge. What
  // it takes goes back to the transport, ahead of the socket. It only waits on a socket found drained:
  // while the pump may still read (a turn's budget used, its next turn posted), a receive taking bytes
  // at the same time would put them out of order.
  if (mayRead_) return;
  readWaiting_ = true;
  uint64_t ticket = ++readTicket_;
  if (!parkBuffer_) parkBuffer_ = std::make_unique<char[]>(kParkBufferSize);
  socket_.async_receive(asio::buffer(parkBuffer_.get(), kParkBufferSize),
                        [self, ticket](const boost::system::error_code& ec, size_t bytes) {
                          self->onReceived(ticket, ec, bytes);
                        });
}

void Session::onReceived(uint64_t ticket, const boost::system::error_code& ec, size_t bytes) {
  std::unique_lock lock(mu_);
  if (closed_ || ticket != readTicket_) return;
  // An end of stream or an error shows again to the transport's next read; nothing is handed back
  // then, which also ends the drained mark of an earlier receive.
  size_t got = ec ? 0 : bytes;
  transport_.giveBackReceived(parkBuffer_.get(), got, kParkBufferSize);
  readWaiting_ = false;
  mayRead_ = true;
  runPumpLocked(lock, true);
}

void Session::onReadable(uint64_t ticket) {
  std::unique_lock lock(mu_);
  if (closed_ || ticket != readTicket_) return;
  readWaiting_ = false;
  mayRead_ = true;
  runPumpLocked(lock, true);
}

void Session::closeLocked(std::unique_lock<std::mutex>& lock) {
  if (closed_) return;
  std::shared_ptr<Session> self = shared_from_this();
  closed_ = true;
  pumping_ = false;
  ++readTicket_;
  ++timerGeneration_;
  timer_.cancel();
  for (auto& [id, s] : streams_) {
    s->failed = true;
    if (!s->bodyEnded && s->bodyError.empty()) s->bodyError = cut_ ? "http: server is shutting down" : "unexpected EOF";
    s->changed.notify_all();
    // A running handler still reads its request; the others' requests go now.
    if (!s->started || s->handlerDone || std::find(waitingToStart_.begin(), waitingToStart_.end(), s) != waitingToStart_.end())
      s->request.body.reset();
  }
  waitingToStart_.clear();
  std::function<void()> closed = std::move(closedCallback_);
  std::shared_ptr<void> owner = std::move(owner_);
  // The owner closes the socket; from here on the session never touches it or the transport.
  lock.unlock();
  if (closed) closed();
  owner.reset();
  lock.lock();
}

// ---- deadlines -------------------------------------------------------------------------------------

void Session::armTimerLocked() {
  Deadline earliest = lingering_ ? lingerDeadline_ : streams_.empty() ? idleDeadline_ : Deadline();
  for (const auto& [id, s] : streams_) {
    if (!s->bodyEnded && s->bodyError.empty()) earliest = Deadline::earlier(earliest, s->readDeadline);
    if (!s->failed && !s->endSent) earliest = Deadline::earlier(earliest, s->writeDeadline);
  }
  if (earliest.none()) return;
  // Lazy: a timer due at or before this deadline stays and looks at the deadlines then in force.
  if (timerArmed_ && timerDue_ <= earliest.when()) return;
  timerArmed_ = true;
  timerDue_ = earliest.when();
  uint64_t generation = ++timerGeneration_;
  std::shared_ptr<Session> self = shared_from_this();
  timer_.expires_at(timerDue_);
  timer_.async_wait([self, generation](const boost::system::error_code& ec) {
    if (ec != asio::error::operation_aborted) self->onTimer(generation);
  });
}

void Session::onTimer(uint64_t generation) {
  std::unique_lock lock(mu_);
  if (closed_ || generation != timerGeneration_) return;
  timerArmed_ = false;
  checkDeadlinesLocked();
  runPumpLocked(lock, true);
}

void Session::checkDeadlinesLocked() {
  if (streams_.empty() && idleDeadline_.passed() && !goawaySent_) {
    // The idle time-out of a keep-alive connection.
    goawaySent_ = true;
    nghttp2_session_terminate_session(ng_, NGHTTP2_NO_ERROR);
    return;
  }
  for (auto& [id, s] : streams_) {
    if (!s->bodyEnded && s->bodyError.empty() && s->readDeadline.passed()) {
      s->bodyError = "i/o timeout";
      s->refuseBody = true;
      s->changed.notify_all();
      if (s->handlerDone && s->endSent) endUnreadBodyLocked(*s);
      // A handler still waiting for the body it was to have at its start runs with what came.
      maybeStartLocked(s);
    }
    // A peer that does not read (or never opens its window) is cut at the write time-out.
    if (!s->failed && !s->endSent && s->writeDeadline.passed()) failStreamLocked(*s, "i/o timeout");
  }
}

// ---- shutdown ----------------------------------------------------------------------------------------

bool Session::idleLocked() const { return streams_.empty() && handlersRunning_ == 0; }

bool Session::closeIfIdle(Clock::time_point) {
  std::shared_ptr<Session> self = shared_from_this();
  std::unique_lock lock(mu_);
  if (closed_) return true;
  if (!goawaySent_) {
    // No new streams from here on; those the peer already opened are served to their end.
    goawaySent_ = true;
    nghttp2_submit_goaway(ng_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(ng_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    // Answered streams whose bodies are still being dropped do not hold the shutdown up.
    for (auto& [id, s] : streams_) {
      if (!s->handlerDone || !s->endSent) continue;
      s->refuseBody = true;
      endUnreadBodyLocked(*s);
    }
    runPumpLocked(lock);
    return closed_;
  }
  if (pumping_ || !idleLocked()) return false;
  pumping_ = true;
  closeLocked(lock);
  return true;
}

void Session::cutOff() {
  std::shared_ptr<Session> self = shared_from_this();
  std::unique_lock lock(mu_);
  if (closed_) return;
  cut_ = true;
  for (auto& [id, s] : streams_) {
    s->failed = true;
    if (!s->bodyEnded && s->bodyError.empty()) s->bodyError = "http: server is shutting down";
    s->changed.notify_all();
  }
  if (pumping_) {
    // The pump may be inside a write: make it fail now, and it closes.
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
    pumpAgain_ = true;
    return;
  }
  pumping_ = true;
  closeLocked(lock);
}

// ---- streams -------------------------------------------------------------------------------------

const std::shared_ptr<Stream>* Session::findLocked(int32_t streamId) {
  // A pointer into the map rather than a copy: nghttp2's callbacks look streams up several times a
  // request, and a shared_ptr copy costs two atomic operations each time.
  auto it = streams_.find(streamId);
  return it == streams_.end() ? nullptr : &it->second;
}

Stream* Session::streamLocked(int32_t streamId) {
  const std::shared_ptr<Stream>* found = findLocked(streamId);
  return found ? found->get() : nullptr;
}

int Session::onBeginHeadersFrame(int32_t streamId) {
  // A new stream must have a higher number than every stream before it. nghttp2 ignores a HEADERS
  // frame on a lower number it has no record of; one that was skipped over was never opened, so such
  // a frame opens a stream out of order: a connection error.
  if ((streamId & 1) == 0 || streamId >= lastStreamId_ || nghttp2_session_find_stream(ng_, streamId) != nullptr) return 0;
  for (const auto& [from, to] : skippedIds_) {
    if (streamId >= from && streamId < to) {
      nghttp2_session_terminate_session(ng_, NGHTTP2_PROTOCOL_ERROR);
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }
  return 0;
}

int Session::onBeginHeaders(int32_t streamId) {
  if (streamId > lastStreamId_ + 2 && skippedIds_.size() < kSkippedRangesKept) skippedIds_.emplace_back(lastStreamId_ + 2, streamId);
  lastStreamId_ = std::max(lastStreamId_, streamId);
  streams_[streamId] = std::make_shared<Stream>(*this, streamId);
  idleDeadline_ = Deadline();
  return 0;
}

int Session::onHeader(int32_t streamId, std::string_view name, std::string_view value) {
  Stream* s = streamLocked(streamId);
  if (!s || s->headersDone) return 0;  // trailers are not kept
  // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts; past the limit nothing more is kept.
  s->headerBytes += name.size() + value.size() + 32;
  if (s->headerBytes > server_.headLimit) s->headerTooLarge = true;
  if (s->headerTooLarge) return 0;
  Request& r = s->request;
  if (!name.empty() && name.front() == ':') {
    if (name == ":method") r.method = value;
    else if (name == ":path") r.target = value;
    else if (name == ":authority") s->authority = value;
    return 0;
  }
  if (name == "host") {
    if (s->hostHeader.empty()) s->hostHeader = value;
    return 0;
  }
  if (name == "cookie") {
    // Sent as separate fields to compress better; handlers see the one header of HTTP/1.1.
    if (!s->cookies.empty()) s->cookies.append("; ");
    s->cookies.append(value);
    return 0;
  }
  if (name == "content-length") {
    int64_t length = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) r.contentLength = length;
  }
  r.headers.add(canonicalHeaderKey(name), std::string(value));
  return 0;
}

int Session::onFrameRecv(int type, uint8_t flags, int32_t streamId, bool requestHead) {
  const std::shared_ptr<Stream>* found = findLocked(streamId);
  if (!found) return 0;
  const std::shared_ptr<Stream>& s = *found;
  const bool endStream = (flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (type == NGHTTP2_HEADERS && requestHead) {
    s->headersDone = true;
    if (endStream) s->bodyEnded = true;
    if (!prepareRequestLocked(s)) return 0;
    maybeStartLocked(s);
    return 0;
  }
  if ((type == NGHTTP2_DATA || type == NGHTTP2_HEADERS) && endStream) {
    s->bodyEnded = true;
    s->changed.notify_all();
    maybeStartLocked(s);
  }
  return 0;
}

int Session::onDataChunk(int32_t streamId, const uint8_t* data, size_t length) {
  const std::shared_ptr<Stream>* found = findLocked(streamId);
  Stream* s = found ? found->get() : nullptr;
  if (!s || s->handlerDone || s->refuseBody || !s->bodyError.empty()) {
    // Nobody will read these: the window opens again at once.
    nghttp2_session_consume(ng_, streamId, length);
    if (s && s->handlerDone) {
      s->bodyDropped += static_cast<int64_t>(length);
      if (s->endSent) endUnreadBodyLocked(*s);
    }
    return 0;
  }
  s->bodyIn.append(reinterpret_cast<const char*>(data), length);
  s->unconsumed += length;
  s->bodyReceived += static_cast<int64_t>(length);
  s->changed.notify_all();
  maybeStartLocked(*found);
  if (nghttp2_session_get_local_window_size(ng_) < kStreamWindow) {
    // Bodies held for handlers not yet started take nearly all the connection's window: waiting for
    // more of them would wait for ever, so their handlers start with what there is.
    for (auto& [id, other] : streams_) {
      if (other->started || !other->headersDone) continue;
      other->budget = 0;
      maybeStartLocked(other);
    }
  }
  return 0;
}

int Session::onStreamClose(int32_t streamId, uint32_t errorCode) {
  const std::shared_ptr<Stream>* found = findLocked(streamId);
  if (!found) return 0;
  std::shared_ptr<Stream> s = *found;  // a copy: the stream may leave the map below
  s->closed = true;
  s->closeCode = errorCode;
  if (errorCode != NGHTTP2_NO_ERROR || !s->endSent) {
    // Reset (by the peer, or by us): the handler's writes fail and a body read ends in an error.
    s->failed = true;
    if (!s->bodyEnded && s->bodyError.empty()) s->bodyError = "unexpected EOF";
  }
  if (s->unconsumed > 0) {
    nghttp2_session_consume_connection(ng_, s->unconsumed);
    s->unconsumed = 0;
  }
  s->changed.notify_all();
  auto waiting = std::find(waitingToStart_.begin(), waitingToStart_.end(), s);
  if (waiting != waitingToStart_.end()) {
    // Reset while it waited for a handler slot: it never gets one.
    waitingToStart_.erase(waiting);
    s->handlerDone = true;
  }
  if (!s->started || s->handlerDone) {
    // A stream reset before its handler began never runs one.
    if (!s->started) s->started = s->handlerDone = true;
    reportLocked(*s);
    s->request.body.reset();
    streams_.erase(streamId);
  }
  return 0;
}

int Session::onFrameSent(int type, uint8_t flags, int32_t streamId) {
  if ((type != NGHTTP2_DATA && type != NGHTTP2_HEADERS) || !(flags & NGHTTP2_FLAG_END_STREAM)) return 0;
  Stream* s = streamLocked(streamId);
  if (!s) return 0;
  s->endSent = true;
  if (s->handlerDone || s->refuseBody) endUnreadBodyLocked(*s);
  return 0;
}

void Session::endUnreadBodyLocked(Stream& s) {
  if (s.closed || nghttp2_session_get_stream_remote_close(ng_, s.id) != 0) return;
  // The response is complete while the client still sends a body nobody reads. Like HTTP/1.1, the
  // server reads and drops it, within the drain limit and the read time-out, and the stream ends
  // when the client ends it: a reset sent at once would race the client's own last frames for it.
  // A body refused, timed out or too long is asked to stop.
  if (s.refuseBody || !s.bodyError.empty() || s.bodyDropped > kUnreadBodyDrainLimit)
    nghttp2_submit_rst_stream(ng_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_NO_ERROR);
}

long Session::readData(int32_t streamId, uint8_t*, size_t length, uint32_t* dataFlags) {
  Stream* s = streamLocked(streamId);
  if (!s || s->failed) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  if (s->out.size() < length && s->tailLeft > 0 && !refillFromTailLocked(*s)) {
    // The file shrank: the body cannot reach its announced length, and the stream is reset.
    failStreamLocked(*s, "unexpected EOF");
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  size_t available = s->out.size();
  if (available == 0) {
    if (s->outEnd) {
      *dataFlags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    s->deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  // The bytes are not copied into nghttp2's frame buffer: sendData, called at once by the same
  // mem_send, puts them behind the frame head in the batch being written.
  size_t n = std::min(available, length);
  *dataFlags |= NGHTTP2_DATA_FLAG_NO_COPY;
  if (n == available && s->outEnd && s->tailLeft == 0) *dataFlags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<long>(n);
}

bool Session::refillFromTailLocked(Stream& s) {
  size_t want = static_cast<size_t>(std::min<int64_t>(s.tailLeft, static_cast<int64_t>(kFileQueueStep)));
  size_t room = 0;
  char* space = queueSpaceLocked(s, want, room);
  ssize_t n;
  do n = ::pread(s.tailFd, space, room, s.tailOffset);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    s.out.commit(static_cast<size_t>(n));
    s.tailOffset += n;
    s.tailLeft -= n;
  }
  if (n <= 0 || s.tailLeft == 0) {
    ::close(s.tailFd);
    s.tailFd = -1;
    s.tailLeft = 0;
  }
  return n > 0;
}

int Session::sendData(int32_t streamId, const uint8_t* frameHead, size_t length, size_t padding) {
  Stream* s = streamLocked(streamId);
  if (!s || s->out.size() < length) return NGHTTP2_ERR_CALLBACK_FAILURE;
  out_.append(reinterpret_cast<const char*>(frameHead), 9);
  if (padding > 0) out_.push_back(static_cast<char>(padding - 1));
  out_.append(s->out.data().data(), length);
  if (padding > 1) out_.append(padding - 1, '\0');
  s->out.consume(length);
  s->out.releaseIfEmpty();
  s->bodyBytesSent += static_cast<int64_t>(length);
  s->changed.notify_all();
  // A full batch is written before more frames are made.
  return out_.size() >= kWriteBatch ? NGHTTP2_ERR_PAUSE : 0;
}

void Session::resumeLocked(Stream& s) {
  if (s.deferred && s.headSubmitted && !s.closed) {
    s.deferred = false;
    nghttp2_session_resume_data(ng_, s.id);
  }
}

void Session::resetStreamLocked(Stream& s, uint32_t errorCode) {
  if (!s.closed) nghttp2_submit_rst_stream(ng_, NGHTTP2_FLAG_NONE, s.id, errorCode);
}

void Session::failStreamLocked(Stream& s, std::string why) {
  s.failed = true;
  if (!s.bodyEnded && s.bodyError.empty()) s.bodyError = std::move(why);
  resetStreamLocked(s, NGHTTP2_CANCEL);
  s.changed.notify_all();
}

void Session::consumeLocked(Stream& s, size_t bytes) {
  bytes = std::min(bytes, s.unconsumed);
  if (bytes == 0) return;
  s.unconsumed -= bytes;
  if (!s.closed) nghttp2_session_consume(ng_, s.id, bytes);
  else nghttp2_session_consume_connection(ng_, bytes);
}

bool Session::prepareRequestLocked(const std::shared_ptr<Stream>& sp) {
  Stream& s = *sp;
  Request& r = s.request;
  const auto& o = server_.options;
  s.readDeadline = Deadline::after(o.readTimeout);
  s.writeDeadline = Deadline::after(o.writeTimeout);
  r.versionMajor = 2;
  r.versionMinor = 0;
  r.remoteAddr = remoteAddr_;
  r.tls = tls_;
  if (s.headerTooLarge) {
    refuseLocked(s, 431, {});
    return false;
  }
  if (r.method == "OPTIONS" && r.target == "*") {
    // Asks about the server, not a resource: answered here as over HTTP/1.1, 200 and no body.
    answerHereLocked(s, 200, {});
    return false;
  }
  std::optional<RequestTarget> target = parseRequestTarget(r.target);
  if (!target || r.method == "CONNECT") {
    refuseLocked(s, 400, {});
    return false;
  }
  r.path = std::move(target->path);
  r.rawQuery = std::move(target->rawQuery);
  r.host = !s.authority.empty() ? s.authority : s.hostHeader;
  if (!s.cookies.empty()) r.headers.set("Cookie", std::move(s.cookies));
  if (s.bodyEnded) r.contentLength = 0;
  else if (!r.headers.has("Content-Length")) r.contentLength = -1;
  r.body = std::shared_ptr<BodyReader>(sp, &s.body);
  r.setConnectionControl(&s.control);
  std::string expect = r.headers.get("Expect");
  if (headerHasToken(expect, "100-continue")) {
    s.response.expectContinue();
  } else if (!expect.empty()) {
    refuseLocked(s, 417, {});
    return false;
  }
  // A client that expects a 100 sends its body only after it: the handler's first read sends the 100,
  // so such a handler starts before any body.
  if (server_.handler.bodyBudget && !s.bodyEnded && !s.response.expectsContinue())
    s.budget = std::min<int64_t>(std::max<int64_t>(0, server_.handler.bodyBudget(r)), kStreamWindow / 2);
  return true;
}

void Session::refuseLocked(Stream& s, int status, std::string_view reason) {
  std::string text = fmt::format("{} {}", status, statusText(status));
  if (!reason.empty()) text += fmt::format(": {}", reason);
  answerHereLocked(s, status, text);
}

void Session::answerHereLocked(Stream& s, int status, std::string_view text) {
  s.started = s.handlerDone = true;
  s.refuseBody = true;
  appendBodyLocked(s, text);
  s.outEnd = true;
  HeadFields fields(status);
  if (!text.empty()) fields.add("content-type", "text/plain; charset=utf-8");
  fields.add("date", brevant::currentHttpDate());
  fields.add("content-length", std::to_string(s.out.size()));
  nghttp2_data_provider provider{};
  provider.read_callback = readDataCallback;
  s.headSubmitted = nghttp2_submit_response(ng_, s.id, fields.frame(), fields.size(), &provider) == 0;
  s.refusedStatus = status;
}

void Session::maybeStartLocked(const std::shared_ptr<Stream>& s) {
  if (s->started || !s->headersDone || s->failed || closed_) return;
  // The body the handler is sure to read is awaited here, on the loop, rather than by the handler's
  // thread.
  if (!s->bodyEnded && s->bodyError.empty() && s->bodyReceived < s->budget) return;
  s->started = true;
  if (handlersRunning_ >= static_cast<int>(kMaxConcurrentStreams)) {
    // Streams reset while their handlers run free their slot in nghttp2 but not the thread: new ones
    // wait for a handler to end.
    waitingToStart_.push_back(s);
    return;
  }
  // Started once the pump that took the request in is through (startBatchLocked).
  ++handlersRunning_;
  batch_.push_back(s);
}

void Session::startHandlerLocked(const std::shared_ptr<Stream>& s) {
  ++handlersRunning_;
  std::shared_ptr<Session> self = shared_from_this();
  asio::post(executor_, [self, s] { self->runHandler(s); });
}

void Session::startBatchLocked(std::unique_lock<std::mutex>& lock, bool loopTask) {
  std::vector<std::shared_ptr<Stream>> batch;
  batch.swap(batch_);
  std::shared_ptr<Session> self = shared_from_this();
  if (loopTask && batch.size() == 1 && handlersRunning_ == 1 && !closed_) {
    // The connection's only request runs here and now, with no hand-off. Should it block, it says
    // so (BlockingScope, WatchedScope) and the loop goes on on another thread, as it would for a
    // posted task: this thread has nothing else of the session's left to do.
    lock.unlock();
    runHandler(batch.front());
    lock.lock();
    return;
  }
  // Each handler is a task of its own, so that one that blocks does not hold up the others; the
  // flush behind them writes the responses they finished in one go.
  for (std::shared_ptr<Stream>& s : batch) asio::post(executor_, [self, s] { self->runHandler(s); });
  if (batch.size() > 1 && !flushPosted_) {
    flushPosted_ = true;
    asio::post(executor_, [self] { self->pump(); });
  }
}

void Session::runHandler(const std::shared_ptr<Stream>& s) {
  {
    std::lock_guard lock(mu_);
    if (s->failed || closed_) {
      // Reset before it began: it never runs.
      s->handlerDone = true;
    }
  }
  if (!s->handlerDone) {
    bool panicked = false;
    try {
      server_.handler.serve(s->response, s->request);
    } catch (const std::exception& e) {
      brevant::logf("http: panic serving {}: {}", remoteAddr_, e.what());
      panicked = true;
    } catch (...) {
      brevant::logf("http: panic serving {}: unknown exception", remoteAddr_);
      panicked = true;
    }
    if (panicked) {
      std::lock_guard lock(mu_);
      failStreamLocked(*s, "unexpected EOF");
      resetStreamLocked(*s, NGHTTP2_INTERNAL_ERROR);
    } else {
      s->finishing = true;
      s->response.finish();
    }
  }
  handlerFinished(s);
}

void Session::handlerFinished(const std::shared_ptr<Stream>& s) {
  std::unique_lock lock(mu_);
  s->handlerDone = true;
  // The request's body reader refers to its stream: released, the stream can go.
  s->request.body.reset();
  --handlersRunning_;
  // What the handler left of the body is dropped; the window opens for the rest, which the reset
  // after the response stops.
  s->bodyIn.clear();
  s->bodyInRead = 0;
  consumeLocked(*s, s->unconsumed);
  if (s->endSent) endUnreadBodyLocked(*s);
  if (s->closed) {
    reportLocked(*s);
    streams_.erase(s->id);
  }
  while (!waitingToStart_.empty() && handlersRunning_ < static_cast<int>(kMaxConcurrentStreams)) {
    std::shared_ptr<Stream> next = std::move(waitingToStart_.front());
    waitingToStart_.erase(waitingToStart_.begin());
    if (next->failed) {
      // Failed while it waited (a stream that closed left this list then): it never runs, and its close,
      // which the failure's reset brings, lets it go.
      next->handlerDone = true;
      continue;
    }
    startHandlerLocked(next);
  }
  if (closed_) return;
  // A flush is queued behind the handlers of this one's batch: it writes this response too.
  if (flushPosted_) return;
  runPumpLocked(lock);
}

void Session::reportLocked(Stream& s) {
  if (s.reported || !server_.options.requestLog) return;
  s.reported = true;
  AnsweredRequest answered;
  answered.clientAddress = clientAddressOf(remoteAddr_);
  answered.request = &s.request;
  answered.status = s.refusedStatus != 0 ? s.refusedStatus : s.response.statusSent();
  if (answered.status == 0) answered.status = s.failed && !cut_ ? kStatusClientClosedRequest : kStatusNoResponse;
  answered.bodyBytes = s.bodyBytesSent;
  server_.options.requestLog(answered);
}

// ---- what the streams ask ------------------------------------------------------------------------------

bool Session::submitInformational(Stream& s, HeadFields& fields) {
  std::unique_lock lock(mu_);
  if (s.failed || closed_) return false;
  if (nghttp2_submit_headers(ng_, NGHTTP2_FLAG_NONE, s.id, nullptr, fields.frame(), fields.size(), nullptr) < 0)
    return false;
  runPumpLocked(lock);
  return !s.failed;
}

bool Session::submitHead(Stream& s, HeadFields& fields, bool endStream, bool bodyFollows) {
  std::unique_lock lock(mu_);
  if (s.failed || closed_) return false;
  nghttp2_data_provider provider{};
  provider.read_callback = readDataCallback;
  if (nghttp2_submit_response(ng_, s.id, fields.frame(), fields.size(), endStream ? nullptr : &provider) != 0) {
    failStreamLocked(s, "unexpected EOF");
    return false;
  }
  s.headSubmitted = true;
  if (endStream) s.outEnd = true;
  // The head goes out at once (a handler that writes its status and then works for a while has
  // committed it), unless the body is on its way and can go with it.
  if (bodyFollows) return true;
  flushFinishedLocked(lock, s);
  return !s.failed;
}

bool Session::awaitQueueRoomLocked(std::unique_lock<std::mutex>& lock, Stream& s) {
  while (true) {
    if (s.failed || closed_ || cut_) return false;
    if (s.out.size() < kQueueLimit) return true;
    runPumpLocked(lock);
    if (s.out.size() < kQueueLimit) continue;
    // The peer's window or the socket holds the stream back: wait for it, not past the deadline.
    BlockingScope blocked;
    if (s.writeDeadline.none()) {
      s.changed.wait(lock);
    } else if (s.changed.wait_until(lock, s.writeDeadline.when()) == std::cv_status::timeout &&
               s.out.size() >= kQueueLimit && !s.failed) {
      failStreamLocked(s, "i/o timeout");
      runPumpLocked(lock);
      return false;
    }
  }
}

char* Session::queueSpaceLocked(Stream& s, size_t wanted, size_t& room) {
  char* space = s.out.space(wanted, kQueueLimit + kFileQueueStep, room);
  room = std::min(room, wanted);
  return space;
}

void Session::appendBodyLocked(Stream& s, std::string_view data) {
  while (!data.empty()) {
    size_t room = 0;
    char* space = queueSpaceLocked(s, data.size(), room);
    std::memcpy(space, data.data(), room);
    s.out.commit(room);
    data.remove_prefix(room);
  }
}

bool Session::queueBody(Stream& s, std::string_view data, bool last) {
  std::unique_lock lock(mu_);
  size_t offset = 0;
  while (offset < data.size()) {
    if (!awaitQueueRoomLocked(lock, s)) return false;
    size_t take = std::min(data.size() - offset, kQueueLimit - s.out.size());
    appendBodyLocked(s, data.substr(offset, take));
    offset += take;
    // The last bytes carry END_STREAM with them, rather than in a DATA frame of their own.
    if (last && offset == data.size()) s.outEnd = true;
    resumeLocked(s);
  }
  if (s.failed) return false;
  flushFinishedLocked(lock, s);
  return !s.failed;
}

Session::FileQueued Session::queueFile(Stream& s, int fd, int64_t offset, int64_t length, bool endsBody) {
  std::unique_lock lock(mu_);
  int64_t done = 0;
  while (done < length) {
    if (endsBody && s.out.size() >= kQueueLimit && !s.failed && !closed_ && !cut_) {
      // The handler may close `fd` (or give it back to a cache) once this returns.
      int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (own >= 0) {
        s.tailFd = own;
        s.tailOffset = offset + done;
        s.tailLeft = length - done;
        return {length, FileQueued::ok};
      }
    }
    if (!awaitQueueRoomLocked(lock, s)) return {done, FileQueued::failed};
    // Read straight into the queue: the bytes are copied once more, into the frames, not twice.
    size_t want = static_cast<size_t>(std::min<int64_t>(length - done, static_cast<int64_t>(kFileQueueStep)));
    size_t room = 0;
    char* space = queueSpaceLocked(s, want, room);
    ssize_t n = ::pread(fd, space, room, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {done, FileQueued::fileEnded};
    s.out.commit(static_cast<size_t>(n));
    done += n;
    resumeLocked(s);
  }
  if (s.failed) return {done, FileQueued::failed};
  flushFinishedLocked(lock, s);
  return {done, s.failed ? FileQueued::failed : FileQueued::ok};
}

void Session::endBody(Stream& s, bool complete) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  if (!complete) {
    // The body falls short of the length the head announced: the client must not take it as whole.
    failStreamLocked(s, "unexpected EOF");
    resetStreamLocked(s, NGHTTP2_INTERNAL_ERROR);
  } else if (!s.outEnd) {
    s.outEnd = true;
    resumeLocked(s);
  }
  flushFinishedLocked(lock, s);
}

Session::BodyRead Session::readBody(Stream& s, char* buffer, size_t capacity) {
  std::unique_lock lock(mu_);
  while (true) {
    size_t available = s.bodyIn.size() - s.bodyInRead;
    if (available > 0) {
      size_t n = std::min(available, capacity);
      std::memcpy(buffer, s.bodyIn.data() + s.bodyInRead, n);
      s.bodyInRead += n;
      if (s.bodyInRead == s.bodyIn.size()) {
        s.bodyIn.clear();
        s.bodyInRead = 0;
      }
      consumeLocked(s, n);
      bool eof = s.bodyEnded && s.bodyIn.empty();
      // The window update goes out with the pump.
      if (!closed_) {
        runPumpLocked(lock);
      }
      return {n, eof, {}};
    }
    if (!s.bodyError.empty()) return {0, false, s.bodyError};
    if (s.bodyEnded) return {0, true, {}};
    if (closed_ || s.failed) return {0, false, "unexpected EOF"};
    BlockingScope blocked;
    if (s.readDeadline.none()) {
      s.changed.wait(lock);
    } else if (s.changed.wait_until(lock, s.readDeadline.when()) == std::cv_status::timeout &&
               s.bodyIn.size() == s.bodyInRead && !s.bodyEnded && s.bodyError.empty()) {
      s.bodyError = "i/o timeout";
      s.refuseBody = true;
    }
  }
}

bool Session::streamCancelled(Stream& s) {
  std::lock_guard lock(mu_);
  return s.failed || closed_ || cut_ || server_.pastDeadline.load(std::memory_order_relaxed);
}

}  // namespace http::h2
