// Times the phases of a script request's interpreter state, each over many rounds: a bare state,
// a fresh state restored from the thread's template and one built from nothing (libraries opened,
// web functions installed), installing the database functions, compiling a small page script,
// running it, and closing. Prints microseconds per round.
// Usage: state_phases [rounds, default 20000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "base/config.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "scripting/chunk_runner.h"
#include "scripting/prepared_state.h"
#include "scripting/script_state.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the output and throws it away.
class NullWriter : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  std::optional<std::string> writeHeader(int code) override {
    status_ = code;
    return std::nullopt;
  }
  bool write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    bytes_ += data.size();
    return true;
  }
  bool writeFile(int, int64_t, int64_t) override { return true; }
  bool headerWritten() const override { return status_ != 0; }
  int status() const override { return status_; }
  bool cancelled() override { return false; }
  size_t bytes_ = 0;

 private:
  http::Headers headers_;
  int status_ = 0;
};

const char* kScript =
    "local name = param('name')\n"
    "if name == '' then name = 'world' end\n"
    "set_header('Content-Type', 'text/html')\n"
    "print('<h1>Hello, ', name, '</h1>')\n"
    "for i = 1, 3 do print('<p>line ', i, '</p>') end\n";

double microsPerRound(Clock::duration total, int rounds) {
  return std::chrono::duration<double, std::micro>(total).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  using namespace brevant::scripting;
  brevant::Config config;
  config.BaseDir = "/tmp";
  NullWriter writer;
  http::Request request;
  request.method = "GET";
  request.path = "/bench.lua";
  request.rawQuery = "name=bench";
  request.host = "localhost";

  // Two ways to a fresh state: restoring the thread's template (the normal way), and building one from
  // nothing (what happens while the thread's arena is taken, forced here by holding a state).
  Clock::duration bare{}, restored{}, built{}, prepared{}, compiled{}, ran{}, closedRestored{}, closedBuilt{};
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    lua_State* L = luaL_newstate();
    lua_close(L);
    auto t1 = Clock::now();
    bare += t1 - t0;

    ScriptContext context(writer, request, "/bench.lua", config);
    auto* state = new PreparedState(context);
    auto t2 = Clock::now();
    std::string failure = state->prepare();
    auto t3 = Clock::now();
    if (!failure.empty()) {
      std::fprintf(stderr, "prepare failed: %s\n", failure.c_str());
      return 1;
    }
    int status = luaL_loadbuffer(state->L(), kScript, std::strlen(kScript), "@/tmp/bench.lua");
    auto t4 = Clock::now();
    lua_pop(state->L(), 1);
    if (status != 0) return 1;
    RunOutcome outcome = runSource(state->L(), kScript, "/tmp/bench.lua");
    auto t5 = Clock::now();
    if (!outcome.ok) {
      std::fprintf(stderr, "run failed: %s\n", outcome.errorText.c_str());
      return 1;
    }

    ScriptContext nestedContext(writer, request, "/bench.lua", config);
    auto t6 = Clock::now();
    auto* nested = new ScriptState(nestedContext);
    auto t7 = Clock::now();
    delete nested;
    auto t8 = Clock::now();
    delete state;
    auto t9 = Clock::now();

    restored += t2 - t1;
    prepared += t3 - t2;
    compiled += t4 - t3;
    ran += t5 - t4;
    built += t7 - t6;
    closedBuilt += t8 - t7;
    closedRestored += t9 - t8;
  }
  double perRequest = microsPerRound(restored + prepared + ran + closedRestored, rounds);
  std::printf("script state phases, %d rounds (microseconds per round)\n", rounds);
  std::printf("  bare interpreter state, create + close            %8.2f\n", microsPerRound(bare, rounds));
  std::printf("  fresh state restored from the thread's template   %8.2f\n", microsPerRound(restored, rounds));
  std::printf("  fresh state built: create, open libraries, web    %8.2f\n", microsPerRound(built, rounds));
  std::printf("  install the database functions                    %8.2f\n", microsPerRound(prepared, rounds));
  std::printf("  compile a 5-line page script                      %8.2f\n", microsPerRound(compiled, rounds));
  std::printf("  compile + run it (output discarded)               %8.2f\n", microsPerRound(ran, rounds));
  std::printf("  close a restored state                            %8.2f\n", microsPerRound(closedRestored, rounds));
  std::printf("  close a built state                               %8.2f\n", microsPerRound(closedBuilt, rounds));
  std::printf("  whole script request in the interpreter           %8.2f  (%.0f per second per core)\n", perRequest,
              1e6 / perRequest);

  // What the call-limit hook costs a script that makes many calls: fib(24), 92,735 calls,
  // with the hook as every state has it and with the hook taken away.
  const char* kCalls = "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end fib(24)";
  double withHook = 0, withoutHook = 0;
  for (int round = 0; round < 5; ++round) {
    for (bool hooked : {true, false}) {
      ScriptContext context(writer, request, "/bench.lua", config);
      PreparedState state(context);
      state.prepare();
      lua_Hook hook = lua_gethook(state.L());
      int mask = lua_gethookmask(state.L());
      int count = lua_gethookcount(state.L());
      if (!hooked) lua_sethook(state.L(), nullptr, 0, 0);
      auto t0 = Clock::now();
      RunOutcome outcome = runSource(state.L(), kCalls, "/tmp/calls.lua");
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!hooked) lua_sethook(state.L(), hook, mask, count);
      if (!outcome.ok) return 1;
      (hooked ? withHook : withoutHook) += ms / 5;
    }
  }
  std::printf("  fib(24), 92,735 calls: %.2f ms with the call-limit hook, %.2f ms without (%.0f ns per call)\n",
              withHook, withoutHook, (withHook - withoutHook) * 1e6 / 92735);
  return writer.bytes_ > 0 ? 0 : 1;
}
