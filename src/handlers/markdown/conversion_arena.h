// Memory for the cmark-gfm objects of one conversion (parser, tree, renderer-side nodes), handed out
// from a few large blocks and given back all at once when the conversion ends.
//
// A Markdown tree is made of many small nodes that live exactly as long as the conversion; allocating
// and freeing them one by one costs as much as parsing (cmark-gfm's own command line tool uses an
// arena for the same reason). While a ConversionArena lives, arenaMemory() allocates from it: a free
// inside the arena is a no-op (except for the most recent allocation, which is taken back), requests
// of 16 KiB and more get blocks of their own that realloc and free directly.
//
// One arena belongs to one conversion on one thread; it is the calling thread's current arena from
// construction to destruction. cmark-gfm objects made with arenaMemory() must not outlive it.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace brevant::markdown {

class ConversionArena {
 public:
  ConversionArena();
  ~ConversionArena();
  ConversionArena(const ConversionArena&) = delete;
  ConversionArena& operator=(const ConversionArena&) = delete;

  // The allocator to give cmark-gfm (cmark_parser_new_with_mem, cmark_node_new_with_mem); it serves
  // the calling thread's current arena.
  static cmark_mem* arenaMemory();

  void* allocateZeroed(size_t size);
  void* reallocate(void* block, size_t size);
  void release(void* block);

 private:
  struct Chunk {
    char* base;
    size_t size;
    size_t used;
    size_t clean;  // every byte from here on is still zero (chunks come zeroed)
  };
  void* allocate(size_t size);
  void* allocateDedicated(size_t size);
  void newChunk(size_t atLeast);

  std::vector<Chunk> chunks_;  // the last one is being filled
  std::unordered_set<void*> dedicated_;
  char* lastBlock_ = nullptr;  // the most recent allocation of the current chunk
  ConversionArena* previous_;  // the thread's arena before this one
};

}  // namespace brevant::markdown
