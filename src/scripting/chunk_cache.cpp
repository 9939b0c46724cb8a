/*
 * Looks a chunk up in the calling thread's map and loads the stored bytecode on a hit; a miss
 * compiles the text and stores the dump. The map is thread-local, so it needs no lock. Its byte
 * total must change together with it.
 */
#include "scripting/chunk_cache.h"

#include <functional>
#include <unordered_map>

#include "scripting/signed_zeros.h"

namespace brevant::scripting {
namespace {

// Past this many bytes of texts and bytecode a thread starts its cache afresh, so that a site with
// many changing pages cannot grow it without bound.
constexpr size_t kMaxCachedBytes = 4u << 20;

struct ChunkKeyView {
  std::string_view name;
  std::string_view source;
};

struct ChunkKey {
  std::string name;
  std::string source;
  operator ChunkKeyView() const { return {name, source}; }
};

// Lookup hashes and compares views, so a hit copies neither text; stored keys hash through the
// same view, which keeps equal keys equal.
struct ChunkKeyHash {
  using is_transparent = void;
  size_t operator()(const ChunkKeyView& key) const {
    size_t h = std::hash<std::string_view>{}(key.source);
    return h ^ (std::hash<std::string_view>{}(key.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
  size_t operator()(const ChunkKey& key) const { return (*this)(ChunkKeyView(key)); }
};

struct ChunkKeyEqual {
  using is_transparent = void;
  bool operator()(const ChunkKeyView& a, const ChunkKeyView& b) const {
    return a.source == b.source && a.name == b.name;
  }
};

struct ChunkCache {
  std::unordered_map<ChunkKey, std::string, ChunkKeyHash, ChunkKeyEqual> bytecode;
  size_t bytes = 0;
};

thread_local ChunkCache cache;

void remember(std::string_view source, const std::string& loadName, std::string dumped) {
  if (dumped.empty()) return;
  size_t size = loadName.size() + source.size() + dumped.size();
  // Checked before the clearing below, so an oversized chunk evicts nothing: 5 MiB is skipped,
  // while 2 MiB arriving on 3 MiB empties the cache and leaves 2 MiB.
  if (size > kMaxCachedBytes) return;
  if (cache.bytes + size > kMaxCachedBytes) clearChunkCache();
  cache.bytecode.emplace(ChunkKey{loadName, std::string(source)}, std::move(dumped));
  cache.bytes += size;
}

}  // namespace

int loadChunkCached(lua_State* L, std::string_view source, const std::string& loadName) {
  auto found = cache.bytecode.find(ChunkKeyView{loadName, source});
  if (found != cache.bytecode.end()) {
    return luaL_loadbuffer(L, found->second.data(), found->second.size(), loadName.c_str());
  }
  std::string dumped;
  int status = compileSource(L, source, loadName.c_str(), &dumped);
  // A failed compile is not stored, so the same text is compiled again next time and reports its
  // error anew.
  if (status == 0) remember(source, loadName, std::move(dumped));
  return status;
}

void clearChunkCache() {
  cache.bytecode.clear();
  cache.bytes = 0;
}

}  // namespace brevant::scripting
