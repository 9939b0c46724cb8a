#include "db/sqlite/statement_cache.h"

#include <utility>

namespace brevant {

SqliteStatementCache::Entry SqliteStatementCache::take(std::string_view sql) {
  for (size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].sql == sql) {
      Entry found = std::move(entries_[i]);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      return found;
    }
  }
  return Entry{};
}

void SqliteStatementCache::giveBack(Entry entry) {
  if (entry.statement == nullptr) return;
  // Reset first: a statement left on a row keeps a read transaction open on the file.
  sqlite3_reset(entry.statement);
  sqlite3_clear_bindings(entry.statement);
  if (entries_.size() >= kCapacity) {
    sqlite3_finalize(entries_.front().statement);
    entries_.erase(entries_.begin());
  }
  entries_.push_back(std::move(entry));
}

void SqliteStatementCache::clear() {
  for (Entry& entry : entries_) sqlite3_finalize(entry.statement);
  entries_.clear();
}

}  // namespace brevant
