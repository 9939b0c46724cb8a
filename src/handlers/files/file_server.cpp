#include "handlers/files/file_server.h"

#include "base/log.h"
#include "base/path.h"
#include "handlers/files/disk_entry.h"
#include "handlers/files/file_serving.h"
#include "handlers/files/server_secrets.h"
#include "handlers/not_found.h"

namespace brevant {

void serveFile(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config) {
  // No thread scope: file bodies go out without a thread hand-off, and this handler never waits on
  // anything but the disk.
  logf("[FILE] {}", path);
  // The base directory itself is never listed: "/" means its index page.
  static const std::string kRootIndex = "/index.html";
  const std::string& requested = path == "/" ? kRootIndex : path;
  const std::string diskPath = joinUnderBase(config.BaseDir, requested);
  // A URL path ending in "/" asks for a folder. Joining drops that slash, so it is put back on the name
  // the system sees: then "page.lua/" fails as the system fails "file/", instead of sending the file
  // (a script's source) under a name that no script rule matched.
  const platform::FileName name = platform::FileName::of(requested.back() == '/' ? diskPath + "/" : diskPath);

  // A browser revalidating an unchanged file needs no descriptor: its status decides the 304.
  if (files::answerConditionFromStatus(w, r, diskPath, name, config)) return;

  // One open answers both "is anything there?" and "what is it?"; only a failed open needs the stat
  // that tells a missing entry (the not-found page) from one that cannot be opened (403/500).
  files::DiskEntry entry = files::DiskEntry::open(name);
  const bool missing = entry.ok() ? files::isServerSecret(config, diskPath, entry.viaSymlink())
                                  : !platform::fileExists(name);
  if (missing) {
    entry = files::DiskEntry();
    return pageNotFound(w, r, requested, config);
  }
  files::serveDiskEntry(w, r, diskPath, std::move(entry), config);
}

}  // namespace brevant
