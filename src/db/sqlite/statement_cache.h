// Prepared query statements kept on the shared SQLite connection between requests, so that a page that
// runs the same SQL text on every request does not parse and plan it again each time. Keyed by the
// exact SQL text; only texts that hold a single statement without parameter markers are kept.
//
// Belongs to the connection it was filled from (SqliteDatabase owns one per connection). Used only by
// the holder of that connection's Lease, one caller at a time; not thread-safe by itself.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace brevant {

class SqliteStatementCache {
 public:
  // A statement with the SQL text it was prepared from. While lent out it is not in the cache, so two
  // cursors never step one statement.
  struct Entry {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
  };

  // How many statements are kept at most; the least recently returned one goes first.
  static constexpr size_t kCapacity = 16;

  SqliteStatementCache() = default;
  ~SqliteStatementCache() { clear(); }
  SqliteStatementCache(const SqliteStatementCache&) = delete;
  SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

  // Takes the statement kept for `sql` out of the cache, ready to step; statement is null when none is
  // kept.
  Entry take(std::string_view sql);

  // Resets `entry`'s statement (ending its read of the file) and keeps it for the next take.
  void giveBack(Entry entry);

  // Finalizes every kept statement. Must run before the connection is closed.
  void clear();

 private:
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace brevant
