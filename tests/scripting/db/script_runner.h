// Test helper: a plain Lua state with the SQLite functions, as every script state has them, over the
// shared handle (which useDatabaseIn points at a database file in the test's own folder).
#pragma once

#include <lua.hpp>

#include <string>

namespace brevant::testing {

class ScriptRunner {
 public:
  ScriptRunner();
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Runs `code` as a chunk named "test" and returns its results, each made readable by show() below
  // and joined by "|"; or "error: <message>" when the chunk raised an error.
  // show(): strings quoted ("1"), tables as {k=v,...} with keys sorted, other values by tostring.
  // The chunk also sees q and x, short names of sqlite_query and sqlite_exec.
  std::string run(const std::string& code);

  lua_State* state() const { return L_; }

 private:
  lua_State* L_;
};

// Points the shared SQLite handle at <baseDir>/data.db (as initDatabases does, without its log lines).
void useDatabaseIn(const std::string& baseDir);

}  // namespace brevant::testing
