#include "handlers/cgi/cgi_handler.h"

#include <sys/stat.h>

#include <exception>

#include "base/log.h"
#include "base/shutdown_hooks.h"
#include "handlers/cgi/cgi_environment.h"
#include "handlers/cgi/cgi_output.h"
#include "handlers/cgi/cgi_target.h"
#include "http/blocking.h"
#include "platform/process.h"

extern char** environ;

namespace brevant {

namespace {

void notFound(http::ResponseWriter& w) { http::error(w, "404 page not found", 404); }
void internalError(http::ResponseWriter& w) { http::error(w, "500 Internal Server Error", 500); }

// Programs still running when a shutdown has run out of time are killed before the process exits.
void ensureExitHook() {
  static const bool registered = [] {
    addExitHook(platform::endAllProcesses);
    return true;
  }();
  (void)registered;
}

bool programExists(const std::string& programPath) {
  // A NUL byte (from a %00 in the URL) would cut the path short and name another file.
  if (programPath.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(programPath.c_str(), &st) == 0;
}

// The request body, for a POST only. A failed read (the upload limit, a lost connection) keeps what
// arrived before it.
std::optional<std::string> programInput(http::Request& r) {
  if (r.method != "POST" || !r.body) return std::nullopt;
  std::string body;
  http::readAll(*r.body, body);
  if (body.empty()) return std::nullopt;
  return body;
}

void runProgram(http::ResponseWriter& w, http::Request& r, const CgiTarget& target) {
  platform::ProcessSpec spec;
  spec.program = target.programPath;
  spec.workingDirectory = target.folderRoot;
  spec.environment = buildCgiEnvironment(environ, r, target);
  spec.input = programInput(r);
  spec.cancelled = [&w] { return w.cancelled(); };

  ensureExitHook();
  platform::ProcessResult result = platform::runProcess(spec);
  if (!result.error.empty()) logf("[CGI] ⚠️ {}", result.error);

  using End = platform::ProcessResult::End;
  if (result.end != End::Ran) {
    // Not started, cut short by its size, or ended for a client that left: there is no page to send.
    internalError(w);
    return;
  }
  processCGIOutput(w, result.output.empty() ? result.errorOutput : result.output);
}

}  // namespace

void serveCGI(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config) {
  // A program always takes a while: the loop is relieved at once.
  http::BlockingScope blocking;
  logf("[CGI] {}", path);
  std::optional<CgiTarget> target = resolveCgiTarget(path, config.BaseDir);
  if (!target || !programExists(target->programPath)) {
    notFound(w);
    return;
  }
  try {
    runProgram(w, r, *target);
  } catch (const std::exception& e) {
    // Memory ran out while building the environment or collecting output.
    logf("[CGI] ⚠️ {}", e.what());
    if (!w.headerWritten()) internalError(w);
  }
}

}  // namespace brevant
