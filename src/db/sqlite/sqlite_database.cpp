#include "db/sqlite/sqlite_database.h"

#include <utility>

#include "base/brief_spin.h"
#include "db/sqlite/sqlite_error.h"
#include "platform/file_name.h"

namespace brevant {

namespace {

// How long a caller spins for the connection before it sleeps: a query that reads a few rows holds it
// for some tens of microseconds.
constexpr std::chrono::microseconds kSpinForConnection{50};

// Run on every new connection: wait up to 5 s for locks held by other processes, keep SQLite's
// usual file locking, and sync at checkpoints only.
const char* const kSetupStatements[] = {
    "PRAGMA busy_timeout = 5000;",
    "PRAGMA locking_mode = NORMAL;",
    "PRAGMA synchronous = NORMAL;",
};

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path) : path_(std::move(path)) {}

SqliteDatabase::~SqliteDatabase() {
  statements_.clear();
  if (idle_ != nullptr) sqlite3_close_v2(idle_);
}

SqliteDatabase::Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      broken_(std::exchange(other.broken_, false)) {}

SqliteDatabase::Lease& SqliteDatabase::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    broken_ = std::exchange(other.broken_, false);
  }
  return *this;
}

SqliteDatabase::Lease::~Lease() { release(); }

void SqliteDatabase::Lease::noteFailure() {
  if (db_ != nullptr && sqliteConnectionBroken(db_)) broken_ = true;
}

void SqliteDatabase::Lease::release() {
  if (owner_ != nullptr) owner_->giveBack(db_, broken_);
  owner_ = nullptr;
  db_ = nullptr;
}

sqlite3* SqliteDatabase::openConnection(std::string& error) const {
  sqlite3* db = nullptr;
  // No per-call locking inside SQLite: the connection is only ever used by the holder of the Lease, and
  // closed only when nobody holds it.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const platform::FileName name = platform::FileName::of(path_);
  if (!name.ok()) {
    error = "unable to open database file";  // what SQLite says of a name it cannot open
    return nullptr;
  }
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = sqliteErrorText(db);
    sqlite3_close_v2(db);
    return nullptr;
  }
  for (const char* statement : kSetupStatements) {
    if (sqlite3_exec(db, statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = sqliteErrorText(db);
      sqlite3_close_v2(db);
      return nullptr;
    }
  }
  return db;
}

SqliteDatabase::Lease SqliteDatabase::acquire(std::string& error) {
  sqlite3* db = nullptr;
  // Only this thread writes its own id there, so it reads back exactly whether it holds the connection.
  if (holder_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    error = kDatabaseHeldText;
    return Lease();
  }
  spinWhile([this] { return busy_.load(std::memory_order_relaxed); }, kSpinForConnection);
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return closed_ || !borrowed_; });
    if (closed_) {
      error = kDatabaseClosedText;
      return Lease();
    }
    borrowed_ = true;
    busy_.store(true, std::memory_order_relaxed);
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    db = std::exchange(idle_, nullptr);
  }
  // Opening happens with the connection marked as borrowed, so the other callers keep waiting
  // instead of opening a second one.
  if (db == nullptr) db = openConnection(error);
  if (db == nullptr) {
    giveBack(nullptr, false);
    return Lease();
  }
  return Lease(this, db);
}

void SqliteDatabase::giveBack(sqlite3* db, bool broken) {
  sqlite3* toClose = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || broken) {
      toClose = db;
      // Still marked as borrowed, so nobody opens the next connection while these are finalized.
      statements_.clear();
    } else {
      idle_ = db;
    }
    borrowed_ = false;
    busy_.store(false, std::memory_order_relaxed);
    holder_.store(std::thread::id(), std::memory_order_relaxed);
  }
  freed_.notify_one();
  if (toClose != nullptr) sqlite3_close_v2(toClose);
}

void SqliteDatabase::close() {
  sqlite3* toClose = nullptr;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    toClose = std::exchange(idle_, nullptr);
    if (toClose != nullptr) statements_.clear();
  }
  freed_.notify_all();
  if (toClose != nullptr) sqlite3_close_v2(toClose);
}

}  // namespace brevant
