// Marks a stretch of a request where its thread waits on something outside the HTTP layer (a script,
// a child process, a database). The server keeps enough other threads running meanwhile, so that a
// blocked request never delays other connections or new accepts. Cheap; nestable; any thread.
#pragma once

namespace http {

class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;
};

}  // namespace http
