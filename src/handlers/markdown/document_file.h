// Reading a Markdown document from disk in one piece. Safe from any thread; used by serveMarkdown.
#pragma once

#include <optional>
#include <string>

#include "platform/file_name.h"

namespace brevant::markdown {

// The whole content of the regular file `name` (symbolic links followed), or nothing when it is
// missing, refused, unreadable, a folder or another kind of file (a pipe or a device could block or
// never end).
std::optional<std::string> readDocumentFile(const platform::FileName& name);

}  // namespace brevant::markdown
