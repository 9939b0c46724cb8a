// Test helper: a script state with the Firebird functions, in which the tests of those functions run
// their scripts.
#pragma once

#include <lua.hpp>

#include <memory>
#include <string>

#include "base/config.h"
#include "db/firebird/firebird_test_support.h"
#include "http/request.h"
#include "scripting/script_context.h"
#include "support/fake_response_writer.h"

namespace firebird_testing {

// A fresh script state (with the context that host functions expect of a request's state), the
// standard libraries, the Firebird functions for `config`, a global DB holding `dbPath`, and a global
// function show(...) that renders values for comparisons: strings in double quotes, tables as
// {key=value,...} with sorted keys, numbers as n:<digits>.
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
