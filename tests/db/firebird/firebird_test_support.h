// Helpers for the tests of the Firebird functions: whether a Firebird server answers on
// 127.0.0.1:3050 (tests that need one skip otherwise), throw-away databases on it, and a script state
// with the Firebird functions in which test scripts run.
//
// Databases live in $BREVANT_FB_TESTDIR (default /var/lib/brevant-test, made by
// scripts/firebird-server.sh start), which the server's user can reach.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>

#include "base/config.h"
#include "http/request.h"
#include "scripting/script_context.h"
#include "support/fake_response_writer.h"

namespace firebird_testing {

// "" when something accepts TCP connections on 127.0.0.1:3050 and the test folder exists (checked
// once per process); otherwise why the tests that need them cannot run.
std::string missingServer();

#define SKIP_WITHOUT_FIREBIRD()                                                                         \
  do {                                                                                                  \
    if (std::string why = firebird_testing::missingServer(); !why.empty())                              \
      GTEST_SKIP() << why << " (scripts/firebird-server.sh start sets both up)";                        \
  } while (0)

std::string password();  // $BREVANT_FB_PASSWORD or quillwork
std::string testFolder();

// The configuration the server would have with -firebird.
brevant::Config firebirdConfig();

// A database created on the server for one test and dropped when the object goes away.
class TestDatabase {
 public:
  // `fileName` below the test folder; made unique by a prefix of process id and a counter.
  explicit TestDatabase(const std::string& fileName = "test.fdb");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& path() const { return path_; }  // absolute file path
  // The path as a script passes it: without the leading slash, which the open function adds back.
  std::string scriptPath() const { return path_.substr(1); }
  // Runs statements directly with the client library (a setup step), failing the test on error.
  void execute(const std::string& sql) const;
  // Runs `sql`, whose one parameter marker is a BLOB, with `data` as its value (a setup step).
  void executeWithBlob(const std::string& sql, const std::string& data) const;
  // The number of attachments the server lists for this database, the caller's own excluded.
  int otherAttachments() const;

 private:
  std::string path_;
};

// A fresh script state (with the context that host functions expect of a request's state), the standard libraries, the Firebird functions for `config`, a global DB
// holding `dbPath`, and a global function show(...) that renders values for comparisons: strings in
// double quotes, tables as {key=value,...} with sorted keys, numbers as n:<digits>.
class ScriptRun {
 public:
  explicit ScriptRun(const std::string& dbPath = "", const brevant::Config& config = firebirdConfig());
  ~ScriptRun();
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  // Runs `code` as a chunk. Returns the first result as text ("" when none), or "error: " and the
  // error text when the chunk failed.
  std::string run(const std::string& code);
  // Closes the state now (as the end of a request does).
  void close();
  lua_State* state() { return L_; }

 private:
  testing_support::FakeResponseWriter writer_;
  http::Request request_;
  brevant::Config config_;  // the context reads it for the whole run
  std::unique_ptr<brevant::scripting::ScriptContext> context_;
  lua_State* L_;
};

}  // namespace firebird_testing
