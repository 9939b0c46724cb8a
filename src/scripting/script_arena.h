// Per-thread memory for script states, and the template state that makes a fresh state cheap.
//
// Every request thread that runs scripts reserves one address range. The first script on the thread
// builds a template state in it (standard libraries opened, web functions installed, limits set) and
// keeps a copy of the range's bytes. Each later script request copies those bytes back: since the
// range sits at the same addresses, the result is a fresh state identical to a newly built one, with
// nothing left from the previous request. Blocks are carved from the range with per-size free lists
// (the interpreter always tells the old size, so blocks need no headers); large blocks, and blocks
// once the range is full, come from malloc and are kept track of.
//
// Closing a state walks and frees every object, the template's included, which costs more than the
// rest of a small script request. When the state holds nothing whose finalizer must run (the
// script's context says so), closing is skipped: the malloc blocks are freed and the range is simply
// reset by the next restore.
//
// Threads: one arena per thread (thread_local), used by one script state at a time on that thread.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

namespace brevant::scripting {

struct ScriptContext;

class ScriptArena {
 public:
  // This thread's arena when it is free to take a state, nullptr otherwise (the range could not be
  // reserved, or a state of this thread is already using it). Marks it busy until release().
  static ScriptArena* acquire();

  ~ScriptArena();
  ScriptArena(const ScriptArena&) = delete;
  ScriptArena& operator=(const ScriptArena&) = delete;

  // A fresh state bound to `context`, restored from the template (built on first use with `build`,
  // which opens what every state holds and returns "" or an error text). nullptr and `failure` set
  // when the template cannot be built.
  lua_State* freshState(ScriptContext& context, std::string (*build)(lua_State*), std::string& failure);

  // Closes the state from freshState and makes the arena free again. `runFinalizers` false skips the
  // interpreter's own close: only for states that hold no userdata with a finalizer.
  void closeState(lua_State* L, bool runFinalizers);

  // The interpreter's allocation function for states in this arena.
  void* allocate(void* block, size_t oldSize, size_t newSize);

 private:
  struct Meta;
  ScriptArena(char* base, size_t size);
  bool contains(const void* block) const;
  void* take(size_t size);
  void give(void* block, size_t size);
  void track(void* block);
  void* mallocBlock(size_t size);
  void freeMallocBlock(void* block);
  void release();

  char* base_;
  size_t size_;
  std::unique_ptr<Meta> meta_;      // bump pointer and free lists of the running state
  std::unique_ptr<Meta> saved_;     // the same for the template
  std::unique_ptr<char[]> image_;   // the template's bytes
  std::unordered_set<void*> mallocBlocks_;  // live blocks of the running state outside the range
  bool lostTrack_ = false;                  // a malloc block could not be recorded
  size_t imageSize_ = 0;
  lua_State* template_ = nullptr;
  bool busy_ = false;
  bool closing_ = false;
  bool building_ = false;
  bool failed_ = false;
};

}  // namespace brevant::scripting
