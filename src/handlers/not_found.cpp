/*
 * Tries the site-wide page first and the folium page second, gives the first usable one to file
 * serving, and writes a plain-text 404 itself when neither can be used.
 */
#include "handlers/not_found.h"

#include "base/folium.h"
#include "base/log.h"
#include "base/path.h"
#include "handlers/files/disk_entry.h"
#include "handlers/files/file_serving.h"
#include "handlers/files/server_secrets.h"

namespace brevant {

namespace {

// The folium folder's page is looked for whenever the path's first segment begins with "fol",
// whether or not such a folder exists.
std::string foliumPageFor(const std::string& path, const std::string& baseDir) {
  std::string_view folium = foliumOfFirstSegment(path);
  if (folium.empty()) return {};
  return joinUnderBase(baseDir, std::string(folium) + "/404.html");
}

}  // namespace

void pageNotFound(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config) {
  logf("[404] {}", path);
  const std::string candidates[] = {joinUnderBase(config.BaseDir, "404.html"),
                                    foliumPageFor(path, config.BaseDir)};
  for (const std::string& candidate : candidates) {
    // Empty when the path has no folium segment.
    if (candidate.empty()) continue;
    const platform::FileName name = platform::FileName::of(candidate);
    files::DiskEntry entry = files::DiskEntry::open(name);
    // A page counted as a server secret is passed over as if absent. One that exists but could not
    // be opened still counts, and serveDiskEntry receives the failed entry.
    const bool exists = entry.ok() ? !files::isServerSecret(config, candidate, entry.viaSymlink())
                                   : platform::fileExists(name);
    if (exists) return files::serveDiskEntry(w, r, candidate, std::move(entry), config);
  }
  // Set before writeHeader, which fixes the headers.
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(404);
  w.write("404 Not Found: " + path + "\n");
}

}  // namespace brevant
