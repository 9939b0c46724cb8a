#include "handlers/scripts/lua_page.h"

#include "base/log.h"
#include "base/path.h"
#include "handlers/not_found.h"
#include "http/blocking.h"
#include "platform/whole_file.h"
#include "scripting/chunk_runner.h"
#include "scripting/prepared_state.h"

namespace brevant {

void serveLua(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config) {
  http::WatchedScope watched;  // as for server pages
  logf("[LUA] {}", path);
  const platform::FileName script = platform::FileName::of(joinUnderBase(config.BaseDir, path));
  // Read first: in the usual case that settles that the script exists. Only a missing one gets the
  // not-found page; one that is there but cannot be read is answered with the error.
  std::string source;
  std::string readError;
  if (!platform::readWholeFile(script, source, readError) && !platform::fileExists(script)) {
    pageNotFound(w, r, path, config);
    return;
  }
  scripting::ScriptContext context(w, r, path, config);
  scripting::PreparedState state(context);
  std::string failure = state.prepare();
  if (failure.empty()) failure = std::move(readError);
  if (failure.empty()) {
    scripting::RunOutcome outcome = scripting::runScriptText(state.L(), source, script.text());
    if (outcome.ok) return;
    failure = std::move(outcome.errorText);
  }
  http::error(w, failure, 500);
}

}  // namespace brevant
