#include "app/request_entry.h"

#include <algorithm>
#include <limits>

#include "app/body_limit.h"
#include "handlers/router.h"

namespace brevant {

void closeConnectionAfterResponse(http::ResponseWriter& w, http::Request& r) {
  r.closeAfterResponse();
  // Also said on the writer itself, so that the head shows it whichever writer serves the request.
  if (!w.headerWritten()) w.header().set("Connection", "close");
}

namespace {

bool hasLimitedBody(const http::Request& r) { return r.method == "POST" || r.method == "PUT"; }

}  // namespace

int64_t requestBodyBudget(const http::Request& r, int64_t limit) {
  if (!hasLimitedBody(r)) return 0;
  return std::clamp<int64_t>(limit, 0, std::numeric_limits<int64_t>::max() - 1) + 1;
}

std::shared_ptr<http::BodyReader> limitRequestBody(http::ResponseWriter& w, http::Request& r, int64_t limit) {
  if (!hasLimitedBody(r)) return nullptr;
  std::shared_ptr<http::BodyReader> original = r.body;
  // The unread rest of an oversized body stays on the connection; closing it afterwards spares the
  // server from draining a body nobody wants.
  r.body = std::make_shared<LimitedBodyReader>(original, limit, [&w, &r] { closeConnectionAfterResponse(w, r); });
  return original;
}

http::Handler makeRequestEntry(const Config& config) {
  auto serve = [&config](http::ResponseWriter& w, http::Request& r) {
    std::shared_ptr<http::BodyReader> unlimited = limitRequestBody(w, r, config.MaxUploadSize);
    handleRequest(w, r, config);
    // The limited reader refers to this request's writer: it must not outlive the handler call.
    if (unlimited) r.body = std::move(unlimited);
  };
  auto budget = [&config](const http::Request& r) { return requestBodyBudget(r, config.MaxUploadSize); };
  return http::Handler(serve, budget);
}

}  // namespace brevant
