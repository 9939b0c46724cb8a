// Whole-file reads and writes for the script handlers and web functions. Error texts name the operation
// and the path the way the site owner reads them in replies ("open /srv/site/x.lua: no such file or
// directory"). Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_name.h"

namespace platform {

// Reads the whole file. On failure returns false and sets `error` to systemErrorText of the failing step
// (a refused name fails its "open").
bool readWholeFile(const FileName& name, std::string& content, std::string& error);

// Creates the missing parent folders of `name` (0755), then writes `content` to it (created 0644,
// emptied when it exists). Returns false and sets `error` when the file cannot be written.
bool writeWholeFile(const FileName& name, std::string_view content, std::string& error);

}  // namespace platform
