// Access to the Firebird client library's object-oriented API for this folder: the process-wide
// master, provider and utility interfaces, a status object that cleans up after itself, and the
// reading of failures (their text, and whether they mean that the connection is gone).
//
// The interfaces returned are process-wide and thread-safe (the library's own promise); each
// attachment made through them is used by one thread at a time.
#pragma once

#include <firebird/Interface.h>

#include <string>

namespace brevant::fbclient {

Firebird::IMaster* master();
Firebird::IProvider* provider();
Firebird::IUtil* util();

// A status vector wrapper that throws Firebird::FbException on failure; disposes of its status.
class Status {
 public:
  Status() : status_(master()->getStatus()), wrapper_(status_) {}
  ~Status() { status_->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  Firebird::ThrowStatusWrapper* operator->() { return &wrapper_; }
  Firebird::ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  Firebird::IStatus* status_;
  Firebird::ThrowStatusWrapper wrapper_;
};

// The client's message for a failure, lines joined by "\n", without a trailing line feed.
std::string errorText(Firebird::IStatus* status);

// True when the failure says that the server or the network connection is gone, so that the
// attachment can no longer be used.
bool isConnectionLost(Firebird::IStatus* status);

}  // namespace brevant::fbclient
