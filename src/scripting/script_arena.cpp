#include "scripting/script_arena.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "scripting/script_context.h"

namespace brevant::scripting {
namespace {

constexpr size_t kRangeSize = size_t(256) << 20;  // address space only; pages are used as touched
constexpr size_t kGrain = 16;
constexpr size_t kLargestPooled = 4096;
constexpr size_t kClasses = kLargestPooled / kGrain + 1;
// After a request that used more than this beyond the template, its pages go back to the system.
constexpr size_t kKeepAfterRequest = size_t(4) << 20;

size_t classOf(size_t size) { return (size + kGrain - 1) / kGrain; }

void* templateAllocate(void* arena, void* block, size_t oldSize, size_t newSize) {
  return static_cast<ScriptArena*>(arena)->allocate(block, oldSize, newSize);
}

// States of the arena find their request's context as the allocation function's data.
void* contextAllocate(void* context, void* block, size_t oldSize, size_t newSize) {
  return static_cast<ScriptContext*>(context)->arena->allocate(block, oldSize, newSize);
}

}  // namespace

struct ScriptArena::Meta {
  size_t used = 0;                  // bytes handed out from the start of the range
  void* freeLists[kClasses] = {};   // per size class; links live in the blocks themselves
  const void* channelMetatable = nullptr;
  int tracebackHandlerRef = LUA_NOREF;
};

ScriptArena* ScriptArena::acquire() {
  thread_local std::unique_ptr<ScriptArena> arena = [] {
    void* range = ::mmap(nullptr, kRangeSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
    if (range == MAP_FAILED) return std::unique_ptr<ScriptArena>();
    return std::unique_ptr<ScriptArena>(new ScriptArena(static_cast<char*>(range), kRangeSize));
  }();
  if (!arena || arena->busy_ || arena->failed_) return nullptr;
  arena->busy_ = true;
  return arena.get();
}

ScriptArena::ScriptArena(char* base, size_t size)
    : base_(base), size_(size), meta_(std::make_unique<Meta>()), saved_(std::make_unique<Meta>()) {}

ScriptArena::~ScriptArena() { ::munmap(base_, size_); }

bool ScriptArena::contains(const void* block) const {
  auto* p = static_cast<const char*>(block);
  return p >= base_ && p < base_ + size_;
}

void* ScriptArena::take(size_t size) {
  size_t rounded = classOf(size) * kGrain;
  if (size > kLargestPooled) {
    // The template must lie wholly in the range (its bytes are copied back for every request), so
    // while it is built even large blocks come from there.
    if (!building_ || meta_->used + rounded > size_) return mallocBlock(size);
    void* block = base_ + meta_->used;
    meta_->used += rounded;
    return block;
  }
  size_t sizeClass = classOf(size);
  if (void* block = meta_->freeLists[sizeClass]) {
    meta_->freeLists[sizeClass] = *static_cast<void**>(block);
    return block;
  }
  if (meta_->used + rounded > size_) return mallocBlock(size);
  void* block = base_ + meta_->used;
  meta_->used += rounded;
  return block;
}

void ScriptArena::track(void* block) {
  try {
    mallocBlocks_.insert(block);
  } catch (const std::bad_alloc&) {
    // Called from inside the interpreter, where no exception may pass. Only the interpreter's own
    // close finds an untracked block again.
    lostTrack_ = true;
  }
}

void* ScriptArena::mallocBlock(size_t size) {
  void* block = std::malloc(size);
  if (block != nullptr) track(block);
  return block;
}

void ScriptArena::freeMallocBlock(void* block) {
  mallocBlocks_.erase(block);
  std::free(block);
}

void ScriptArena::give(void* block, size_t size) {
  if (!contains(block)) {
    freeMallocBlock(block);
    return;
  }
  // While a state closes, its blocks are not worth sorting: the whole range is reset afterwards.
  // Large blocks of the range (the template's) stay where they are until then too.
  if (closing_ || size > kLargestPooled) return;
  size_t sizeClass = classOf(size);
  *static_cast<void**>(block) = meta_->freeLists[sizeClass];
  meta_->freeLists[sizeClass] = block;
}

void* ScriptArena::allocate(void* block, size_t oldSize, size_t newSize) {
  if (newSize == 0) {
    if (block != nullptr) give(block, oldSize);
    return nullptr;
  }
  if (block == nullptr) return take(newSize);
  if (!contains(block)) {
    // A block from malloc stays there unless it becomes small enough for the range.
    if (newSize > kLargestPooled) {
      void* moved = std::realloc(block, newSize);
      if (moved != nullptr && moved != block) {
        mallocBlocks_.erase(block);
        track(moved);
      }
      return moved;
    }
  } else if (oldSize <= kLargestPooled && newSize <= kLargestPooled && classOf(oldSize) == classOf(newSize)) {
    return block;
  }
  void* moved = take(newSize);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
  give(block, oldSize);
  return moved;
}

lua_State* ScriptArena::freshState(ScriptContext& context, std::string (*build)(lua_State*), std::string& failure) {
  if (template_ == nullptr) {
    // Built once per thread; the template context only serves the build itself.
    building_ = true;
    lua_State* L = lua_newstate(templateAllocate, this);
    building_ = false;
    if (L == nullptr) {
      failed_ = true;
      failure = "not enough memory";
      return nullptr;
    }
    context.arena = this;
    context.mainThread = L;
    // contextOf() must find a context while building: the first request's context stands in.
    lua_setallocf(L, contextAllocate, &context);
    building_ = true;
    failure = build(L);
    building_ = false;
    if (!failure.empty()) {
      failed_ = true;
      closing_ = true;
      lua_close(L);
      closing_ = false;
      context.arena = nullptr;
      busy_ = false;
      return nullptr;
    }
    building_ = true;
    lua_gc(L, LUA_GCCOLLECT, 0);
    building_ = false;
    template_ = L;
    *saved_ = *meta_;
    saved_->channelMetatable = context.channelMetatable;
    saved_->tracebackHandlerRef = context.tracebackHandlerRef;
    imageSize_ = meta_->used;
    image_.reset(new char[imageSize_]);
    std::memcpy(image_.get(), base_, imageSize_);
  } else {
    std::memcpy(base_, image_.get(), imageSize_);
    *meta_ = *saved_;
  }
  context.arena = this;
  context.mainThread = template_;
  context.channelMetatable = saved_->channelMetatable;
  context.tracebackHandlerRef = saved_->tracebackHandlerRef;
  lua_setallocf(template_, contextAllocate, &context);
  return template_;
}

void ScriptArena::closeState(lua_State* L, bool runFinalizers) {
  if (runFinalizers || lostTrack_) {
    closing_ = true;
    lua_close(L);
    closing_ = false;
  }
  // Without the interpreter's close nothing gives the malloc blocks back; after it none are left.
  for (void* block : mallocBlocks_) std::free(block);
  mallocBlocks_.clear();
  lostTrack_ = false;
  release();
}

void ScriptArena::release() {
  if (meta_->used > imageSize_ + kKeepAfterRequest) {
    size_t page = 4096;
    size_t from = (imageSize_ + page - 1) / page * page;
    ::madvise(base_ + from, meta_->used - from, MADV_DONTNEED);
  }
  busy_ = false;
}

}  // namespace brevant::scripting
