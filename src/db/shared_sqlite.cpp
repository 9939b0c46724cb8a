#include "db/shared_sqlite.h"

#include <atomic>
#include <vector>

namespace brevant {

namespace {

std::atomic<std::shared_ptr<SqliteDatabase>>& sharedSlot() {
  static std::atomic<std::shared_ptr<SqliteDatabase>> slot;
  return slot;
}

// Lexical clean of a slash-separated path.
std::string cleanPath(const std::string& path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::shared_ptr<SqliteDatabase> sharedSqliteDatabase() { return sharedSlot().load(); }

void setSharedSqliteDatabase(std::shared_ptr<SqliteDatabase> database) { sharedSlot().store(std::move(database)); }

std::string sqliteDataPath(const std::string& baseDir) {
  if (baseDir.empty()) return "data.db";
  return cleanPath(baseDir + "/data.db");
}

}  // namespace brevant
