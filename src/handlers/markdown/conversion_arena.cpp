#include "handlers/markdown/conversion_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brevant::markdown {

namespace {

// Every block starts with its header: the usable size (a multiple of 8), with the lowest bit set for
// a block of its own outside the chunks. cmark-gfm's objects need no alignment beyond 8 bytes.
struct BlockHeader {
  size_t word;
  size_t size() const { return word & ~static_cast<size_t>(1); }
  bool dedicated() const { return (word & 1) != 0; }
  void set(size_t size, bool dedicated) { word = size | (dedicated ? 1 : 0); }
};
static_assert(sizeof(BlockHeader) == 8);

// Chunks stay below the allocator's threshold for mapping memory of their own, so that the chunks of
// one conversion come back from its free lists for the next instead of as fresh pages from the kernel.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kDedicatedFrom = 16 * 1024;

thread_local ConversionArena* currentArena = nullptr;

BlockHeader* headerOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

size_t roundUp(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

[[noreturn]] void outOfMemory() {
  // cmark-gfm has no way to report a failed allocation; its own allocator aborts the same way.
  std::fputs("[markdown] out of memory\n", stderr);
  std::abort();
}

void* arenaCalloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) outOfMemory();
  return currentArena->allocateZeroed(count * size);
}
void* arenaRealloc(void* block, size_t size) { return currentArena->reallocate(block, size); }
void arenaFree(void* block) { currentArena->release(block); }

cmark_mem arenaAllocator = {arenaCalloc, arenaRealloc, arenaFree};

}  // namespace

ConversionArena::ConversionArena() : previous_(currentArena) { currentArena = this; }

ConversionArena::~ConversionArena() {
  for (void* block : dedicated_) std::free(headerOf(block));
  for (const Chunk& chunk : chunks_) std::free(chunk.base);
  currentArena = previous_;
}

cmark_mem* ConversionArena::arenaMemory() { return &arenaAllocator; }

void ConversionArena::newChunk(size_t atLeast) {
  size_t size = std::max(kChunk, atLeast);
  // calloc skips the clearing for memory fresh from the system, and clears reused memory in one go.
  char* base = static_cast<char*>(std::calloc(1, size));
  if (base == nullptr) outOfMemory();
  chunks_.push_back({base, size, 0, 0});
  lastBlock_ = nullptr;
}

void* ConversionArena::allocateDedicated(size_t size) {
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + roundUp(size)));
  if (header == nullptr) outOfMemory();
  header->set(roundUp(size), true);
  void* block = header + 1;
  dedicated_.insert(block);
  return block;
}

void* ConversionArena::allocate(size_t size) {
  if (size >= kDedicatedFrom) return allocateDedicated(size);
  size_t need = sizeof(BlockHeader) + roundUp(size);
  if (chunks_.empty() || chunks_.back().size - chunks_.back().used < need) newChunk(need);
  Chunk& chunk = chunks_.back();
  auto* header = reinterpret_cast<BlockHeader*>(chunk.base + chunk.used);
  chunk.used += need;
  chunk.clean = std::max(chunk.clean, chunk.used);
  header->set(roundUp(size), false);
  lastBlock_ = reinterpret_cast<char*>(header + 1);
  return lastBlock_;
}

void* ConversionArena::allocateZeroed(size_t size) {
  if (size >= kDedicatedFrom) {
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + roundUp(size)));
    if (header == nullptr) outOfMemory();
    header->set(roundUp(size), true);
    dedicated_.insert(header + 1);
    return header + 1;
  }
  // Only bytes that a block taken back has used before need clearing.
  size_t cleanBefore = chunks_.empty() ? 0 : chunks_.back().clean;
  size_t chunksBefore = chunks_.size();
  char* block = static_cast<char*>(allocate(size));
  if (chunks_.size() == chunksBefore) {
    size_t offset = static_cast<size_t>(block - chunks_.back().base);
    if (offset < cleanBefore) std::memset(block, 0, std::min(size, cleanBefore - offset));
  }
  return block;
}

void* ConversionArena::reallocate(void* block, size_t size) {
  if (block == nullptr) return allocate(size);
  BlockHeader* header = headerOf(block);
  if (header->dedicated()) {
    dedicated_.erase(block);
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + roundUp(size)));
    if (moved == nullptr) outOfMemory();
    moved->set(roundUp(size), true);
    dedicated_.insert(moved + 1);
    return moved + 1;
  }
  if (size <= header->size()) return block;
  // The newest block of the chunk grows where it is when the chunk has room.
  Chunk& chunk = chunks_.back();
  size_t grown = roundUp(size);
  if (block == lastBlock_ && size < kDedicatedFrom && chunk.size - chunk.used >= grown - header->size()) {
    chunk.used += grown - header->size();
    chunk.clean = std::max(chunk.clean, chunk.used);
    header->set(grown, false);
    return block;
  }
  void* moved = allocate(size);
  std::memcpy(moved, block, header->size());
  release(block);
  return moved;
}

void ConversionArena::release(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = headerOf(block);
  if (header->dedicated()) {
    dedicated_.erase(block);
    std::free(header);
    return;
  }
  if (block == lastBlock_) {  // the newest block is taken back; older ones wait for the arena's end
    chunks_.back().used -= sizeof(BlockHeader) + header->size();
    lastBlock_ = nullptr;
  }
}

}  // namespace brevant::markdown
