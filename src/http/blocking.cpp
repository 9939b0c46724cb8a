#include "http/blocking.h"

#include "http/reactor.h"

namespace http {

namespace {
// Only the outermost scope of a thread counts.
thread_local int tBlockingDepth = 0;
}  // namespace

BlockingScope::BlockingScope() {
  if (tBlockingDepth++ == 0) Reactor::beginBlocking();
}

BlockingScope::~BlockingScope() {
  if (--tBlockingDepth == 0) Reactor::endBlocking();
}

}  // namespace http
