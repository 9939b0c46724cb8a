#include "handlers/not_found.h"

#include "base/log.h"
#include "handlers/files/disk_entry.h"
#include "handlers/files/disk_path.h"
#include "handlers/files/file_serving.h"
#include "handlers/files/server_secrets.h"

namespace brevant {

namespace {

// The folium folder's page is looked for whenever the path's first segment begins with "fol",
// whether or not such a folder exists.
std::string foliumPageFor(const std::string& path, const std::string& baseDir) {
  if (path.size() < 4 || path.compare(0, 4, "/fol") != 0) return {};
  std::string_view rest = std::string_view(path).substr(1);
  std::string_view segment = rest.substr(0, rest.find('/'));
  return files::joinUnderBase(baseDir, std::string(segment) + "/404.html");
}

}  // namespace

void pageNotFound(http::ResponseWriter& w, http::Request& r, const std::string& path, Config config) {
  logf("[404] {}", path);
  const std::string candidates[] = {files::joinUnderBase(config.BaseDir, "404.html"),
                                    foliumPageFor(path, config.BaseDir)};
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    const platform::FileName name = platform::FileName::of(candidate);
    files::DiskEntry entry = files::DiskEntry::open(name);
    const bool exists = entry.ok() ? !files::isServerSecret(config, candidate, entry.viaSymlink())
                                   : platform::fileExists(name);
    if (exists) return files::serveDiskEntry(w, r, candidate, std::move(entry), config);
  }
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(404);
  w.write("404 Not Found: " + path + "\n");
}

}  // namespace brevant
