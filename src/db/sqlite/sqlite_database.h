// The process's one handle on the shared SQLite file (data.db). It owns at most one connection, opened
// at the first statement and then kept; every caller borrows it through a Lease and callers that find
// it taken wait, without a time limit, until it is free. So all SQLite work of the process runs one
// statement sequence at a time, and a transaction begun by one caller stays open for the next.
//
// Thread safety: every method may be called from any thread. A Lease belongs to the thread that got it.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "db/sqlite/statement_cache.h"

namespace brevant {

// The text every call gets after close().
inline constexpr const char* kDatabaseClosedText = "sql: database is closed";
// The text a thread gets when it asks for the connection it already holds (a script's finalizer that
// queries while that script's own query is building its result): waiting would be waiting for itself.
inline constexpr const char* kDatabaseHeldText = "sql: connection already in use by this script (a query within a query)";

class SqliteDatabase {
 public:
  // Touches no file: the connection is opened by the first acquire().
  explicit SqliteDatabase(std::string path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Exclusive use of the connection until destroyed. Moving hands the use on.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    sqlite3* connection() const { return db_; }
    // The prepared statements kept on this connection; for the Lease holder only.
    SqliteStatementCache* statements() const { return owner_ != nullptr ? &owner_->statements_ : nullptr; }
    explicit operator bool() const { return db_ != nullptr; }

    // Checks the last failure on the connection; when it shows that the connection is broken, the
    // connection is closed on release and the next caller opens a new one.
    void noteFailure();

   private:
    friend class SqliteDatabase;
    Lease(SqliteDatabase* owner, sqlite3* db) : owner_(owner), db_(db) {}
    void release();

    SqliteDatabase* owner_ = nullptr;
    sqlite3* db_ = nullptr;
    bool broken_ = false;
  };

  // Waits for the connection and opens it when there is none (open read-write/create, without SQLite's
  // own locking since a Lease already makes every use exclusive, busy time-out 5000 ms, locking mode
  // and synchronous NORMAL). Returns an empty Lease and sets
  // `error` when the handle is closed, opening failed (the half-opened connection is closed again,
  // and the next caller retries) or the calling thread holds the connection already.
  Lease acquire(std::string& error);

  // Closes the handle: an idle connection at once, a borrowed one when its Lease ends (its kept
  // statements are finalized first). Waiting and
  // later callers get kDatabaseClosedText. Safe to call more than once.
  void close();

  const std::string& path() const { return path_; }

 private:
  void giveBack(sqlite3* db, bool broken);
  sqlite3* openConnection(std::string& error) const;

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable freed_;
  sqlite3* idle_ = nullptr;  // the open connection while nobody borrows it
  bool borrowed_ = false;
  std::atomic<bool> busy_{false};  // borrowed_, for callers that spin before they take the mutex
  std::atomic<std::thread::id> holder_{};  // the borrowing thread while borrowed_
  bool closed_ = false;
  // Statements of the current connection. Touched by the Lease holder, or under mutex_ while the
  // connection is being closed and nobody holds it.
  SqliteStatementCache statements_;
};

}  // namespace brevant
