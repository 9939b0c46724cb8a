// Reading a Markdown document from disk in one piece. Safe from any thread; used by serveMarkdown.
#pragma once

#include <optional>
#include <string>

namespace brevant::markdown {

// The whole content of the regular file at `path` (symbolic links followed), or nothing when it is
// missing, unreadable, a folder or another kind of file (a pipe or a device could block or never end).
std::optional<std::string> readDocumentFile(const std::string& path);

}  // namespace brevant::markdown
