// What one script request's interpreter state is bound to: the response writer, the request, the
// cleaned request path, the configuration copy and the per-state bookkeeping of the call limits.
// One context per script state; created by the script handler on its request thread, reachable from
// every host function of that state (and of its coroutines) through contextOf(L). Never shared.
#pragma once

#include <lua.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/config.h"
#include "http/blocking.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant::scripting {

// Slot accounting of one thread (the main state or a coroutine) for the value-stack limit: the
// running total of frame sizes up to each call depth.
class ScriptArena;

struct ThreadSlots {
  std::vector<int> slotsUpTo;  // index = call depth
};

struct ScriptContext {
  ScriptContext(http::ResponseWriter& w, http::Request& r, std::string path, const Config& cfg)
      : writer(&w), request(&r), requestPath(std::move(path)), config(cfg) {}
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  http::ResponseWriter* writer;
  http::Request* request;
  std::string requestPath;  // cleaned by the router, begins with "/"
  const Config& config;  // the process's, read only

  // Server pages collect the page print of the running block here; null for script pages.
  std::string* blockBuffer = nullptr;

  lua_State* mainThread = nullptr;
  ScriptArena* arena = nullptr;  // the thread's arena when the state lives in it
  ThreadSlots mainSlots;
  std::unordered_map<lua_State*, ThreadSlots> coroutineSlots;

  // The call that the call limits refused last (its thread and depth), left out of the traceback.
  lua_State* refusedThread = nullptr;
  int refusedDepth = 0;

  // Registry reference of the traceback message handler, made while the state is set up: pushing it
  // later allocates nothing, so running a chunk needs no unprotected allocation.
  int tracebackHandlerRef = LUA_NOREF;

  // Identity of the channel metatable, to tell channels from other userdata cheaply.
  const void* channelMetatable = nullptr;

  // When the script began, and the blocking mode of the HTTP layer once the script runs long or
  // waits (blocking_watch.h); left when the context goes away, after the state is closed.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::optional<http::BlockingScope> blocking;

  // Whether the state may hold userdata whose finalizer must run when it closes (open files, loaded
  // C modules, proxies...): set when a host function that can make one is called
  // (finalizer_watch.h) or installed with one. Without it the state's close is skipped.
  bool finalizers = false;

  // Owning storage that host functions use for texts they hand to the interpreter: a Lua error may
  // unwind a host function at any interpreter call, so host functions keep no owning C++ objects
  // alive across those calls and park them here instead.
  std::string scratch;
  http::FormValues scratchForm;
  // Storage set aside by host functions while they push from it (see setScratchAside).
  struct ScratchSlot {
    std::string text;
    http::FormValues form;
  };
  std::deque<ScratchSlot> scratchSlots;  // a deque's elements stay put as it grows
  size_t scratchSlotsTaken = 0;
};

// The context of the state that `L` (the main state or one of its coroutines) belongs to.
inline ScriptContext& contextOf(lua_State* L) {
  void* userData = nullptr;
  lua_getallocf(L, &userData);
  return *static_cast<ScriptContext*>(userData);
}

// Any push onto the interpreter's stack may run a collection step, whose finalizers may call host
// functions that fill ctx.scratch anew (and reallocate it). A host function that pushes several values
// from what it stored, or one value from ctx.scratch, first sets that storage aside in a slot of its
// own: setScratchAside moves ctx.scratch into a free slot and returns its index, giveScratchBack(slot)
// frees that slot and every later one, ctx.scratch getting its storage back. A push that an error in
// such a finalizer cuts short leaves its slot taken until the context ends; later calls take further
// slots.
inline size_t setScratchAside(ScriptContext& ctx) {
  size_t slot = ctx.scratchSlotsTaken++;
  if (slot == ctx.scratchSlots.size()) ctx.scratchSlots.emplace_back();
  ctx.scratchSlots[slot].text.swap(ctx.scratch);
  return slot;
}

inline void giveScratchBack(ScriptContext& ctx, size_t slot) {
  ctx.scratchSlots[slot].text.swap(ctx.scratch);
  ctx.scratchSlotsTaken = slot;
}

// Pushes ctx.scratch as a Lua string.
inline void pushScratch(lua_State* L, ScriptContext& ctx) {
  size_t slot = setScratchAside(ctx);
  const std::string& text = ctx.scratchSlots[slot].text;
  lua_pushlstring(L, text.data(), text.size());
  giveScratchBack(ctx, slot);
}

}  // namespace brevant::scripting
