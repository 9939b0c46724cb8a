#include "core/request_entry.h"

#include "core/body_limit.h"
#include "core/router.h"

namespace brevant {

void closeConnectionAfterResponse(http::ResponseWriter& w, http::Request& r) {
  if (!w.headerWritten()) w.header().set("Connection", "close");
}

http::Handler makeRequestEntry(const Config& config) {
  return [&config](http::ResponseWriter& w, http::Request& r) {
    // Only these exact method names are limited; the unread rest of an oversized body makes the
    // connection unusable for another request, hence the close.
    if (r.method == "POST" || r.method == "PUT") {
      std::shared_ptr<http::BodyReader> original = r.body;
      r.body = std::make_shared<LimitedBodyReader>(original, config.MaxUploadSize,
                                                   [&w, &r] { closeConnectionAfterResponse(w, r); });
      handleRequest(w, r, config);
      // The limited reader refers to this request's writer: it must not outlive the handler call.
      r.body = std::move(original);
      return;
    }
    handleRequest(w, r, config);
  };
}

}  // namespace brevant
