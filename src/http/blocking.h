// Marks stretches of a request where its thread may be away from its event loop for a while, so
// that the server keeps enough other threads running meanwhile: a blocked request never delays
// other connections or new accepts.
//
// BlockingScope: the thread waits on something outside the HTTP layer (a child process, a
// database, a client's body); the loop is relieved at once.
// WatchedScope: the thread normally finishes within a fraction of a millisecond but may, now and
// then, run long without knowing it beforehand (a script, a document conversion). Nothing is
// done up front; a watcher thread relieves the loop once the stretch has lasted a couple of
// milliseconds. This keeps short requests on their loop's thread without a hand-off.
//
// Both are cheap, nestable and may be mixed; a thread relieved once stays relieved until its
// outermost scope ends. Any thread; they count only on a loop's threads.
#pragma once

namespace http {

class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;
};

class WatchedScope {
 public:
  WatchedScope();
  ~WatchedScope();
  WatchedScope(const WatchedScope&) = delete;
  WatchedScope& operator=(const WatchedScope&) = delete;
};

}  // namespace http
