// The server's own secrets below the base directory, which are never content: the shared SQLite
// database (data.db and its -journal, -wal and -shm companions) and the TLS private key (KeyFile) when
// it lies below BaseDir. File serving answers them exactly as if they were missing.
//
// Entries are compared by their resolved real paths, so "/./data.db", "//data.db" or a link to the file
// do not get around the check. To keep the hot path free of realpath(3), only an entry whose own name
// could be a secret's name, or that was reached through a final symbolic link, is resolved; the
// secrets' real paths are worked out once per (BaseDir, KeyFile). Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/config.h"

namespace brevant::files {

// True when the entry at `diskPath` is one of the secrets. `viaSymlink` tells that the final name of
// `diskPath` is a symbolic link (then its name says nothing about its target).
bool isServerSecret(const Config& config, const std::string& diskPath, bool viaSymlink);

// The cheap first test of isServerSecret: could an entry of this final name be a secret at all?
bool mayBeServerSecret(const Config& config, std::string_view name, bool viaSymlink);

}  // namespace brevant::files
