/*
 * Runs Lua snippets in one state and turns their outcome into text that a test can compare. The
 * constructor prepares the state with the libraries, the Firebird functions, DB and show. Every
 * run() uses that same state, so globals set by one chunk are there for the next, while the stack
 * returns to its former height. close() ends the state and is also called by the destructor.
 */
#include "scripting/db/firebird_script_run.h"

#include <cstdlib>
#include <stdexcept>

#include "scripting/db/firebird_functions.h"

namespace firebird_testing {

namespace {

constexpr const char* kShowFunction = R"lua(
function show(...)
  local function render(v)
    local t = type(v)
    if t == "string" then return string.format("%q", v) end
    if t == "number" then return "n:" .. string.format("%.17g", v) end
    if t ~= "table" then return tostring(v) end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b)
      if type(a) == type(b) then return a < b end
      return type(a) == "number"
    end)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. render(v[k]) end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  local out = {}
  for i = 1, select("#", ...) do out[i] = render((select(i, ...))) end
  return table.concat(out, ", ")
end
)lua";

void* allocate(void*, void* block, size_t, size_t size) {
  // Lua asks for a release by passing size 0 and expects null back; what realloc does with size 0
  // differs between C libraries.
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

}  // namespace

ScriptRun::ScriptRun(const std::string& dbPath, const brevant::Config& config)
    : request_(testing_support::makeRequest("GET", "/test.lua")),
      config_(config),
      context_(std::make_unique<brevant::scripting::ScriptContext>(writer_, request_, "/test.lua", config_)),
      L_(lua_newstate(allocate, context_.get())) {
  // Possible only now: the context had to exist first, as lua_newstate takes its address as the
  // allocator's user data.
  context_->mainThread = L_;
  luaL_openlibs(L_);
  brevant::registerFirebirdFunctions(L_, config);
  lua_pushlstring(L_, dbPath.data(), dbPath.size());
  lua_setglobal(L_, "DB");
  if (luaL_dostring(L_, kShowFunction) != 0) throw std::runtime_error(lua_tostring(L_, -1));
}

ScriptRun::~ScriptRun() { close(); }

void ScriptRun::close() {
  if (L_ != nullptr) lua_close(L_);
  // Makes a second close, such as the destructor's after an explicit one, do nothing.
  L_ = nullptr;
}

std::string ScriptRun::run(const std::string& code) {
  int top = lua_gettop(L_);
  if (luaL_loadbuffer(L_, code.data(), code.size(), "=test") != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
    std::string error = std::string("error: ") + (lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "?");
    lua_settop(L_, top);
    return error;
  }
  // lua_tostring gives null for values such as true or a table, which become "?"; scripts pass
  // those through show. The text is copied before the stack is cut back, because Lua may free it
  // afterwards.
  std::string result = lua_isnil(L_, -1) ? "" : (lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "?");
  lua_settop(L_, top);
  return result;
}

}  // namespace firebird_testing
