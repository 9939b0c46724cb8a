// Runs .lua and .lsp pages of a temporary site through the real handlers with a FakeResponseWriter,
// for the scripting tests.
#pragma once

#include <string>

#include "support/fake_response_writer.h"
#include "support/temp_dir.h"

namespace scripting_tests {

struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
  int superfluousStatusCalls = 0;
  std::vector<int> informational;
  http::Headers headers;  // as sent
};

// What a request's context recorded about a script run in a fresh state, after the state closed.
struct StateMarks {
  bool blocking = false;    // the request entered the HTTP layer's blocking mode
  bool finalizers = false;  // the state was marked as holding userdata with finalizers
};

// Runs `script` as a server page block would run (the page print in place) in a fresh request state
// with no site folder, then closes the state.
StateMarks runInFreshState(const std::string& script);

class ScriptSite {
 public:
  // Writes `content` to `relative` below the site folder; returns the absolute path.
  std::string write(const std::string& relative, const std::string& content) const {
    return dir_.write(relative, content);
  }
  const std::string& base() const { return dir_.path(); }

  // Serves `target` ("/p.lua?x=1") with `method` and `body`; the handler is chosen by the suffix.
  Reply serve(const std::string& target, const std::string& method = "GET", const std::string& body = "",
              const std::string& contentType = "") const;
  Reply serve(http::Request& request) const;

  // Writes `script` to /t.lua and serves it.
  Reply run(const std::string& script) const;
  // Writes `page` to /t.lsp and serves it.
  Reply page(const std::string& page) const;

 private:
  testing_support::TempDir dir_;
};

}  // namespace scripting_tests
