// Lexical path operations and file-system error texts for the script handlers and web functions.
// Paths are joined and cleaned lexically (no file-system access): repeated separators collapsed, "."
// and ".." resolved, no trailing separator. Error texts name the operation and the path the way the
// site owner reads them in replies ("open /srv/site/x.lua: no such file or directory").
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "handlers/files/disk_path.h"
#include "platform/file_name.h"

namespace brevant::scripting {

// The cleaned form of a path, shared with file serving: the shortest equivalent path; "." for an empty
// result; ".." elements of a rooted path never climb above "/".
using files::cleanPath;

// `base` and `name` joined with "/" and cleaned. An empty part is left out; both empty give "".
std::string joinPath(std::string_view base, std::string_view name);

// Everything before the last "/", cleaned ("." when there is no "/", "/" for a path in the root).
std::string parentDir(std::string_view path);

// `requestPath` (which begins with "/") mapped below `baseDir`: one leading "/" removed, the rest joined.
std::string resolveUnderBase(std::string_view baseDir, std::string_view requestPath);

// "<op> <path>: <reason>" with the reason for `errnoValue` in lower case ("no such file or directory").
std::string fileErrorText(std::string_view op, std::string_view path, int errnoValue);

// Reads the whole file. On failure returns false and sets `error` to fileErrorText of the failing step
// (a refused name fails its "open").
bool readWholeFile(const platform::FileName& name, std::string& content, std::string& error);

// Creates the missing parent folders of `name` (0755), then writes `content` to it (created 0644,
// emptied when it exists). Returns false and sets `error` when the file cannot be written.
bool writeWholeFile(const platform::FileName& name, std::string_view content, std::string& error);

}  // namespace brevant::scripting
