/*
 * Gives scripts bounded first-in, first-out channels that never wait: an operation that would have
 * to block raises an error instead. openChannelLibrary must run first, because it records the
 * metatable address by which toChannel recognises a channel. Send, receive and select share the
 * same readiness tests and the same queue steps, whose callers check for room or content
 * beforehand. Select reads every case before it touches a queue, carries out one and runs that
 * case's handler.
 */
#include "scripting/channel_library.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "scripting/host_function.h"
#include "scripting/script_context.h"

namespace brevant::scripting {
namespace {

// The queued values live in the channel's environment table at head .. head+count-1; the C part
// holds only plain numbers, so a channel needs no finaliser.
struct Channel {
  lua_Integer capacity;
  // Slot of the oldest value. With capacity 2, sending a and b fills slots 1 and 2; one receive
  // moves head to 2, and the next send goes to slot 2 + 1 = 3.
  lua_Integer head;
  // The length is kept here, not taken from the table, since a queued nil leaves no entry there:
  // receiving it gives true and nil.
  lua_Integer count;
  bool closed;
};

constexpr const char* kChannelMetatable = "brevant.channel";

Channel* toChannel(lua_State* L, int index) {
  // The type test is needed as well as the address: a table given the same metatable would pass
  // the comparison, yet holds no Channel.
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  const void* metatable = lua_topointer(L, -1);
  lua_pop(L, 1);
  if (metatable != contextOf(L).channelMetatable) return nullptr;
  return static_cast<Channel*>(lua_touserdata(L, index));
}

Channel* checkChannel(lua_State* L, int arg) {
  Channel* channel = toChannel(L, arg);
  if (channel == nullptr) raiseArgTypeError(L, arg, "channel");
  return channel;
}

// Functions, userdata, coroutines and tables with a metatable cannot be sent; channels can.
bool isSendable(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
    case LUA_TLIGHTUSERDATA:
      return false;
    case LUA_TUSERDATA:
      return toChannel(L, index) != nullptr;
    case LUA_TTABLE: {
      if (!lua_getmetatable(L, index)) return true;
      lua_pop(L, 1);
      return false;
    }
    default:
      return true;
  }
}

constexpr const char* kNotSendable = "can not send a function, userdata, thread or table that has a metatable";

// A capacity of 0, the default, never has room, since 0 < 0 is false; every send call on such a
// channel raises an error.
bool canSend(const Channel& channel) { return !channel.closed && channel.count < channel.capacity; }
bool canReceive(const Channel& channel) { return channel.count > 0 || channel.closed; }

// Appends the value at the top of the stack to the channel at `index` (room was checked).
void enqueue(lua_State* L, int index, Channel& channel) {
  lua_getfenv(L, index);
  lua_pushvalue(L, -2);
  lua_rawseti(L, -2, static_cast<int>(channel.head + channel.count));
  lua_pop(L, 2);
  ++channel.count;
}

// Pushes the value taken from the channel at `index`, or nil when it is closed and empty.
void dequeue(lua_State* L, int index, Channel& channel) {
  if (channel.count == 0) {
    lua_pushnil(L);
    return;
  }
  lua_getfenv(L, index);
  lua_rawgeti(L, -1, static_cast<int>(channel.head));
  lua_pushnil(L);
  lua_rawseti(L, -3, static_cast<int>(channel.head));
  lua_remove(L, -2);
  ++channel.head;
  --channel.count;
  // An emptied queue starts again at slot 1, so the slot numbers do not keep climbing on a channel
  // that is drained regularly.
  if (channel.count == 0) channel.head = 1;
}

int channelMake(lua_State* L) {
  lua_Integer capacity = optInteger(L, 1, 0);
  if (capacity < 0 || capacity > INT32_MAX) raisePlain(L, "makechan: size out of range");
  auto* channel = static_cast<Channel*>(lua_newuserdata(L, sizeof(Channel)));
  *channel = Channel{capacity, 1, 0, false};
  luaL_getmetatable(L, kChannelMetatable);
  lua_setmetatable(L, -2);
  // In Lua 5.1 new userdata starts with the environment of the running C function; without a table
  // of its own, each channel would queue into that shared one.
  lua_newtable(L);
  lua_setfenv(L, -2);
  return 1;
}

int channelSend(lua_State* L) {
  Channel* channel = checkChannel(L, 1);
  checkAny(L, 2);
  if (!isSendable(L, 2)) raiseArgError(L, 2, kNotSendable);
  // Tested before room, because canSend is false for a closed channel too and would report it as
  // full.
  if (channel->closed) raisePlain(L, "send on closed channel");
  if (!canSend(*channel)) {
    raisePositioned(L, "channel send would wait forever: the channel is full and nothing else can receive");
  }
  // enqueue takes the top of the stack, so extra arguments must go first or the last of them would
  // be queued.
  lua_settop(L, 2);
  enqueue(L, 1, *channel);
  return 0;
}

int channelReceive(lua_State* L) {
  Channel* channel = checkChannel(L, 1);
  if (!canReceive(*channel)) {
    raisePositioned(L, "channel receive would wait forever: the channel is empty and nothing else can send");
  }
  // The flag is read before dequeue lowers the count. A closed channel still hands out what is
  // queued with true, then gives false and nil.
  lua_pushboolean(L, channel->count > 0);
  dequeue(L, 1, *channel);
  return 2;
}

int channelClose(lua_State* L) {
  Channel* channel = checkChannel(L, 1);
  if (channel->closed) raisePlain(L, "close of closed channel");
  channel->closed = true;
  return 0;
}

enum class CaseKind { Send, Receive, Default };

// The channel pointer stays valid because readCase leaves the userdata on the stack. With 3 cases
// the channels sit at 4, 5 and 6, a default's nil holding its place.
struct SelectCase {
  CaseKind kind;
  Channel* channel;
  int channelIndex;  // absolute stack index of the channel, 0 for default
};

// Checks case table `arg` ({"|<-", ch [, handler]}, {"<-|", ch, value [, handler]}, {"default"
// [, handler]}) and leaves its channel (or nil) on the stack.
SelectCase readCase(lua_State* L, int arg) {
  if (lua_type(L, arg) != LUA_TTABLE) raiseArgTypeError(L, arg, "table");
  lua_rawgeti(L, arg, 1);
  if (lua_type(L, -1) != LUA_TSTRING) raiseArgError(L, arg, "invalid select case");
  size_t length = 0;
  const char* direction = lua_tolstring(L, -1, &length);
  CaseKind kind;
  if (length == 3 && std::memcmp(direction, "<-|", 3) == 0) {
    kind = CaseKind::Send;
  } else if (length == 3 && std::memcmp(direction, "|<-", 3) == 0) {
    kind = CaseKind::Receive;
  } else if (length == 7 && std::memcmp(direction, "default", 7) == 0) {
    kind = CaseKind::Default;
  } else {
    lua_pushliteral(L, "invalid channel direction:");
    lua_pushvalue(L, -2);
    lua_concat(L, 2);
    raiseArgError(L, arg, lua_tostring(L, -1));
  }
  lua_pop(L, 1);
  if (kind == CaseKind::Default) {
    lua_pushnil(L);
    return {kind, nullptr, 0};
  }
  lua_rawgeti(L, arg, 2);
  Channel* channel = toChannel(L, -1);
  if (channel == nullptr) raiseArgError(L, arg, "invalid select case");
  if (kind == CaseKind::Send) {
    // Checked for each send case, chosen or not, so a bad value raises before any queue changes. A
    // missing value reads as nil and is sent as nil.
    lua_rawgeti(L, arg, 3);
    if (!isSendable(L, -1)) raiseArgError(L, arg, kNotSendable);
    lua_pop(L, 1);
  }
  return {kind, channel, lua_gettop(L)};
}

bool isReady(const SelectCase& c) {
  switch (c.kind) {
    case CaseKind::Send: return c.channel->closed || canSend(*c.channel);
    case CaseKind::Receive: return canReceive(*c.channel);
    // Default is taken only when no other case is ready; if several are given, the last one wins.
    case CaseKind::Default: return false;
  }
  return false;
}

int channelSelect(lua_State* L) {
  const int count = lua_gettop(L);
  constexpr int kMaxCases = 64;
  if (count > kMaxCases) raisePositioned(L, "channel select: too many cases");
  if (!lua_checkstack(L, count + 8)) raisePositioned(L, "stack overflow");
  SelectCase cases[kMaxCases];
  int ready[kMaxCases];
  int readyCount = 0;
  int defaultCase = -1;
  for (int i = 0; i < count; ++i) {
    cases[i] = readCase(L, i + 1);
    if (cases[i].kind == CaseKind::Default) defaultCase = i;
    if (isReady(cases[i])) ready[readyCount++] = i;
  }
  int chosen;
  if (readyCount > 0) {
    // Like a select over real channels, a uniform choice among the ready cases.
    thread_local std::minstd_rand random{std::random_device{}()};
    chosen = ready[std::uniform_int_distribution<int>(0, readyCount - 1)(random)];
  } else if (defaultCase >= 0) {
    chosen = defaultCase;
  } else {
    raisePositioned(L, "channel select would wait forever: no case is ready and nothing else can make one ready");
  }
  SelectCase& c = cases[chosen];
  const int caseTable = chosen + 1;
  bool received = false;
  // Results: the value received (nil otherwise) at `valueIndex`.
  if (c.kind == CaseKind::Send) {
    if (c.channel->closed) raisePlain(L, "send on closed channel");
    lua_rawgeti(L, caseTable, 3);
    enqueue(L, c.channelIndex, *c.channel);
    lua_pushnil(L);
  } else if (c.kind == CaseKind::Receive) {
    received = c.channel->count > 0;
    dequeue(L, c.channelIndex, *c.channel);
  } else {
    lua_pushnil(L);
  }
  const int valueIndex = lua_gettop(L);

  // A function as the case's last element handles the chosen case.
  lua_rawgeti(L, caseTable, static_cast<int>(lua_objlen(L, caseTable)));
  // A send without a handler ends with its value, which cannot be mistaken for one because
  // readCase refuses functions. The queue has already changed here, so an error in the handler
  // does not undo the operation.
  if (lua_type(L, -1) == LUA_TFUNCTION) {
    if (c.kind == CaseKind::Receive) {
      lua_pushboolean(L, received);
      lua_pushvalue(L, valueIndex);
      lua_call(L, 2, 0);
    } else if (c.kind == CaseKind::Send) {
      lua_rawgeti(L, caseTable, 3);
      lua_call(L, 1, 0);
    } else {
      lua_call(L, 0, 0);
    }
  } else {
    lua_pop(L, 1);
  }
  lua_pushinteger(L, chosen + 1);
  lua_pushvalue(L, valueIndex);
  lua_pushboolean(L, received);
  return 3;
}

const luaL_Reg kChannelFunctions[] = {{"make", channelMake}, {"select", channelSelect}, {nullptr, nullptr}};
const luaL_Reg kChannelMethods[] = {
    {"receive", channelReceive}, {"send", channelSend}, {"close", channelClose}, {nullptr, nullptr}};

}  // namespace

int openChannelLibrary(lua_State* L) {
  luaL_newmetatable(L, kChannelMetatable);
  // The registry entry made by luaL_newmetatable keeps the table alive, so the bare address stays
  // valid.
  contextOf(L).channelMetatable = lua_topointer(L, -1);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  luaL_register(L, nullptr, kChannelMethods);
  lua_pop(L, 1);
  luaL_register(L, "channel", kChannelFunctions);
  return 1;
}

}  // namespace brevant::scripting
