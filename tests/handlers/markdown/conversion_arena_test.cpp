// The conversion arena as cmark-gfm uses it: zeroed allocations, reallocation that keeps the bytes,
// frees that take back the newest block, and blocks of their own for large requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "handlers/markdown/conversion_arena.h"

namespace {

using brevant::markdown::ConversionArena;

struct Live {
  unsigned char* block;
  size_t size;
  unsigned char fill;
};

bool allBytes(const unsigned char* block, size_t size, unsigned char value) {
  for (size_t i = 0; i < size; ++i) {
    if (block[i] != value) return false;
  }
  return true;
}

// A long random mix of calls, as a parse makes them, with every block's bytes checked as it goes:
// a zeroed allocation reads zero even where a taken-back block wrote before, a reallocation keeps
// the old bytes, and blocks never overlap (each keeps its own fill byte).
TEST(ConversionArena, RandomUseKeepsEveryBlockIntact) {
  ConversionArena arena;
  cmark_mem* mem = ConversionArena::arenaMemory();
  std::mt19937 random(12345);
  std::vector<Live> live;
  for (int step = 0; step < 200000; ++step) {
    int action = static_cast<int>(random() % 10);
    if (action < 5 || live.empty()) {
      size_t size = random() % 8 == 0 ? 1 + random() % 40000 : 1 + random() % 300;
      auto* block = static_cast<unsigned char*>(mem->calloc(1, size));
      ASSERT_TRUE(allBytes(block, size, 0)) << "step " << step;
      auto fill = static_cast<unsigned char>(1 + random() % 250);
      std::memset(block, fill, size);
      live.push_back({block, size, fill});
    } else if (action < 8) {
      Live& b = live[random() % live.size()];
      size_t size = b.size + random() % 500;
      auto* moved = static_cast<unsigned char*>(mem->realloc(b.block, size));
      ASSERT_TRUE(allBytes(moved, b.size, b.fill)) << "step " << step;
      std::memset(moved, b.fill, size);
      b.block = moved;
      b.size = size;
    } else {
      // Mostly the newest block, as cmark frees its temporary buffers.
      size_t i = random() % 4 == 0 ? random() % live.size() : live.size() - 1;
      ASSERT_TRUE(allBytes(live[i].block, live[i].size, live[i].fill)) << "step " << step;
      mem->free(live[i].block);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (const Live& b : live) EXPECT_TRUE(allBytes(b.block, b.size, b.fill));
}

TEST(ConversionArena, ArenasNestPerThread) {
  ConversionArena outer;
  void* a = ConversionArena::arenaMemory()->calloc(1, 100);
  {
    ConversionArena inner;
    void* b = ConversionArena::arenaMemory()->calloc(1, 100);
    ConversionArena::arenaMemory()->free(b);
  }
  // Back with the outer arena: its newest block is still `a`, which it takes back.
  ConversionArena::arenaMemory()->free(a);
  void* c = ConversionArena::arenaMemory()->calloc(1, 100);
  EXPECT_EQ(c, a);
}

}  // namespace
