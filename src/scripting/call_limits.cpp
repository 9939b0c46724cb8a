#include "scripting/call_limits.h"

#include <cstdlib>

#include "scripting/blocking_watch.h"
#include "scripting/error_text.h"
#include "scripting/finalizer_watch.h"
#include "scripting/host_function.h"
#include "scripting/script_context.h"

namespace brevant::scripting {
namespace {

// The message handlers run when an error is being reported at the deepest allowed call: they must
// not be refused themselves.
bool isMessageHandler(lua_State* L, lua_Debug* ar) {
  lua_getinfo(L, "f", ar);
  lua_CFunction function = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  return function == tracebackHandler || function == positionHandler;
}

[[noreturn]] void refuseCall(lua_State* L, int depth, const char* message) {
  noteRefusedCall(L, depth);
  // Level 0 is the refused call itself; the position is that of the code that made it.
  {
    ScriptContext& ctx = contextOf(L);
    ctx.scratch = whereNearestScript(L, 1);
    ctx.scratch.push_back(' ');
    ctx.scratch.append(message);
    pushScratch(L, ctx);
  }
  lua_error(L);
  std::abort();  // not reached
}

// Finished coroutines leave their entries behind; past a bound the bookkeeping starts afresh, which
// only undercounts the frames that running coroutines had entered before.
ThreadSlots& coroutineSlots(ScriptContext& ctx, lua_State* thread) {
  constexpr size_t kMaxTrackedCoroutines = 4096;
  if (ctx.coroutineSlots.size() >= kMaxTrackedCoroutines && !ctx.coroutineSlots.count(thread)) {
    ctx.coroutineSlots.clear();
  }
  return ctx.coroutineSlots[thread];
}

void limitHook(lua_State* L, lua_Debug* ar) {
  if (ar->event == LUA_HOOKCOUNT) {
    watchRunningTime(L);
    return;
  }
  if (ar->event != LUA_HOOKCALL) return;  // tail calls report a call at the same depth
  const int depth = ar->i_ci;
  if (depth > kMaxActiveCalls) {
    if (!isMessageHandler(L, ar)) refuseCall(L, depth, "stack overflow");
    return;
  }
  ScriptContext& ctx = contextOf(L);
  ThreadSlots& slots = L == ctx.mainThread ? ctx.mainSlots : coroutineSlots(ctx, L);
  if (static_cast<int>(slots.slotsUpTo.size()) <= depth) slots.slotsUpTo.resize(depth + 8, 0);
  // The frame's own slots plus the slot holding the called function.
  const int total = slots.slotsUpTo[depth - 1] + lua_gettop(L) + 1;
  slots.slotsUpTo[depth] = total;
  if (total > kMaxStackSlots && !isMessageHandler(L, ar)) refuseCall(L, depth, "registry overflow");
  if (ctx.blocking && ctx.finalizers) return;
  lua_getinfo(L, "f", ar);
  lua_CFunction function = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  if (function == nullptr) return;  // a script function
  watchHostCall(L, function);
  watchFinalizerMaker(L, function);
}

}  // namespace

void installCallLimits(lua_State* L) {
  lua_sethook(L, limitHook, LUA_MASKCALL | LUA_MASKCOUNT, kInstructionsBetweenChecks);
}

}  // namespace brevant::scripting
