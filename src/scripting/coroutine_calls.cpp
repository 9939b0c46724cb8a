#include "scripting/coroutine_calls.h"

#include "scripting/error_text.h"
#include "scripting/host_function.h"
#include "scripting/script_context.h"

namespace brevant::scripting {
namespace {

enum class CoroutineStatus { Suspended, Running, Normal, Dead };

const char* statusName(CoroutineStatus status) {
  switch (status) {
    case CoroutineStatus::Suspended: return "suspended";
    case CoroutineStatus::Running: return "running";
    case CoroutineStatus::Normal: return "normal";
    case CoroutineStatus::Dead: return "dead";
  }
  return "dead";
}

// As coroutine.status tells it.
CoroutineStatus statusOf(lua_State* L, lua_State* co) {
  if (L == co) return CoroutineStatus::Running;
  switch (lua_status(co)) {
    case LUA_YIELD:
      return CoroutineStatus::Suspended;
    case 0: {
      lua_Debug ar;
      if (lua_getstack(co, 0, &ar) > 0) return CoroutineStatus::Normal;  // it resumed another one
      return lua_gettop(co) == 0 ? CoroutineStatus::Dead : CoroutineStatus::Suspended;
    }
    default:
      return CoroutineStatus::Dead;  // ended by an error
  }
}

enum class Resumed {
  Values,   // what the coroutine yielded or returned is on the stack
  Refused,  // the coroutine could not be resumed; the reason is on the stack
  Failed,   // an error ended the coroutine; its value, completed, is on the stack
};

// Moves the error value of `co` to `L`, completing a text while the coroutine's calls are there.
void takeErrorValue(lua_State* L, lua_State* co) {
  lua_xmove(co, L, 1);
  if (lua_type(L, -1) != LUA_TSTRING) return;
  ScriptContext& ctx = contextOf(L);
  {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    ctx.scratch = coroutineErrorText(co, std::string_view(text, length));
  }
  pushScratch(L, ctx);
  lua_replace(L, -2);
}

// Resumes `co` with the top `arguments` values of `L`. `count` is the number of values left on the
// stack.
Resumed resume(lua_State* L, lua_State* co, int arguments, int& count) {
  CoroutineStatus status = statusOf(L, co);
  if (!lua_checkstack(co, arguments)) raisePositioned(L, "too many arguments to resume");
  count = 1;
  if (status != CoroutineStatus::Suspended) {
    lua_pushfstring(L, "cannot resume %s coroutine", statusName(status));
    return Resumed::Refused;
  }
  lua_xmove(L, co, arguments);
  lua_setlevel(L, co);
  int outcome = lua_resume(co, arguments);
  if (outcome == 0 || outcome == LUA_YIELD) {
    count = lua_gettop(co);
    if (!lua_checkstack(L, count + 1)) raisePositioned(L, "too many results to resume");
    lua_xmove(co, L, count);
    return Resumed::Values;
  }
  // A coroutine that an error ended is marked dead; one the interpreter would not start (too many
  // nested host calls) keeps its status.
  if (lua_status(co) == 0 || lua_status(co) == LUA_YIELD) {
    lua_xmove(co, L, 1);
    return Resumed::Refused;
  }
  takeErrorValue(L, co);
  return Resumed::Failed;
}

int luaResume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
  int count = 0;
  Resumed resumed = resume(L, co, lua_gettop(L) - 1, count);
  lua_pushboolean(L, resumed == Resumed::Values);
  lua_insert(L, -(count + 1));
  return count + 1;
}

int luaWrap(lua_State* L) {
  lua_State* co = lua_newthread(L);
  luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  lua_pushcclosure(L, callWrappedCoroutine, 1);
  return 1;
}

}  // namespace

int callWrappedCoroutine(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  int count = 0;
  Resumed resumed = resume(L, co, lua_gettop(L), count);
  if (resumed == Resumed::Values) return count;
  if (resumed == Resumed::Refused && lua_type(L, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* reason = lua_tolstring(L, -1, &length);
    raisePositioned(L, std::string_view(reason, length));
  }
  return lua_error(L);
}

void installCoroutineCalls(lua_State* L) {
  lua_getglobal(L, "coroutine");
  lua_pushcfunction(L, luaResume);
  lua_setfield(L, -2, "resume");
  lua_pushcfunction(L, luaWrap);
  lua_setfield(L, -2, "wrap");
  lua_pop(L, 1);
}

}  // namespace brevant::scripting
