#include "handlers/files/server_secrets.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/path.h"
#include "platform/file_name.h"

namespace brevant::files {

namespace {

constexpr std::string_view kDatabaseNames[] = {"data.db", "data.db-journal", "data.db-wal", "data.db-shm"};

struct SecretPaths {
  std::string baseDir;
  std::string keyFile;
  std::vector<std::string> realPaths;
};

std::string realPathOf(const std::string& path) {
  char buffer[PATH_MAX];
  const platform::FileName name = platform::FileName::of(path);
  if (!name.ok() || ::realpath(name.c_str(), buffer) == nullptr) return {};
  return buffer;
}

std::string absoluteLexical(const std::string& path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return cleanPath(path);
  return cleanPath(std::string(cwd) + "/" + path);
}

// Where a file at `path` really is, or would be once created: its own real path when it exists,
// else its folder's real path and its name.
std::string resolvedLocation(const std::string& path) {
  if (std::string real = realPathOf(path); !real.empty()) return real;
  std::string absolute = absoluteLexical(path);
  size_t slash = absolute.rfind('/');
  std::string folder = slash == 0 ? "/" : absolute.substr(0, slash);
  std::string realFolder = realPathOf(folder);
  if (realFolder.empty()) return absolute;
  return (realFolder == "/" ? "" : realFolder) + absolute.substr(slash);
}

std::unique_ptr<SecretPaths> computeSecretPaths(const Config& config) {
  auto secrets = std::make_unique<SecretPaths>();
  secrets->baseDir = config.BaseDir;
  secrets->keyFile = config.KeyFile;
  std::string base = config.BaseDir.empty() ? "." : config.BaseDir;
  std::string realBase = realPathOf(base);
  if (realBase.empty()) realBase = absoluteLexical(base);
  for (std::string_view name : kDatabaseNames) {
    secrets->realPaths.push_back(resolvedLocation(base + "/" + std::string(name)));
  }
  if (!config.KeyFile.empty()) {
    std::string key = resolvedLocation(config.KeyFile);
    std::string prefix = realBase == "/" ? "/" : realBase + "/";
    if (key.starts_with(prefix)) secrets->realPaths.push_back(key);
  }
  return secrets;
}

// The secrets of a configuration, worked out at the first need. The process has one Config, so the
// cache holds one entry in practice (tests that serve several folders add one each). Entries are never
// removed: references handed out stay valid.
const SecretPaths& secretPathsFor(const Config& config) {
  static std::mutex mutex;
  static std::deque<std::unique_ptr<SecretPaths>> cache;
  std::lock_guard lock(mutex);
  for (const auto& entry : cache) {
    if (entry->baseDir == config.BaseDir && entry->keyFile == config.KeyFile) return *entry;
  }
  cache.push_back(computeSecretPaths(config));
  return *cache.back();
}

}  // namespace

bool mayBeServerSecret(const Config& config, std::string_view name, bool viaSymlink) {
  if (viaSymlink) return true;
  if (std::find(std::begin(kDatabaseNames), std::end(kDatabaseNames), name) != std::end(kDatabaseNames)) {
    return true;
  }
  return !config.KeyFile.empty() && name == baseName(config.KeyFile);
}

bool isServerSecret(const Config& config, const std::string& diskPath, bool viaSymlink) {
  if (!mayBeServerSecret(config, baseName(diskPath), viaSymlink)) return false;
  std::string real = realPathOf(diskPath);
  if (real.empty()) return false;
  const SecretPaths& secrets = secretPathsFor(config);
  return std::find(secrets.realPaths.begin(), secrets.realPaths.end(), real) != secrets.realPaths.end();
}

}  // namespace brevant::files
