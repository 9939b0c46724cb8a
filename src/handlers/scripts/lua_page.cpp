#include "handlers/scripts/lua_page.h"

#include "base/log.h"
#include "db/database_functions.h"
#include "handlers/not_found.h"
#include "scripting/chunk_runner.h"
#include "scripting/file_paths.h"
#include "scripting/prepared_state.h"

namespace brevant {

void serveLua(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config) {
  logf("[LUA] {}", path);
  const platform::FileName script = platform::FileName::of(scripting::resolveUnderBase(config.BaseDir, path));
  // Read first: in the usual case that settles that the script exists. Only a missing one gets the
  // not-found page; one that is there but cannot be read is answered with the error.
  std::string source;
  std::string readError;
  if (!scripting::readWholeFile(script, source, readError) && !platform::fileExists(script)) {
    pageNotFound(w, r, path, std::move(config));
    return;
  }
  scripting::ScriptContext context(w, r, path, std::move(config));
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
