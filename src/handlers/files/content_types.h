// The extension table that gives a served file its Content-Type: a built-in list of common web types,
// with the types registered on the system (/etc/mime.types) on top of it.
//
// The process-wide table is built once, at the first lookup (thread-safe static initialisation), and
// only read afterwards, so lookups are safe from any thread. A ContentTypeTable of one's own (tests) is
// not thread-safe while it is being filled.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace brevant::files {

class ContentTypeTable {
 public:
  // The built-in web types only.
  ContentTypeTable();

  // Registers `type` for `extension` (with its dot). A "text/..." type without a charset parameter
  // gets "; charset=utf-8". A type that is not "name/name" is ignored.
  void add(std::string_view extension, std::string_view type);

  // Adds every line of a mime.types text: "type ext ext ...", "#" starting a comment.
  void addMimeTypesText(std::string_view text);

  // The type for `extension`, looked up exactly and then in lower case; "" when there is none.
  std::string_view lookup(std::string_view extension) const;

 private:
  std::unordered_map<std::string, std::string> exact_;
  std::unordered_map<std::string, std::string> lower_;
};

// The process-wide table: built-in types plus /etc/mime.types (when readable).
const ContentTypeTable& systemContentTypes();

// The content type for a file extension (".html", with its dot) from the process-wide table, or "".
inline std::string_view contentTypeForExtension(std::string_view extension) {
  return systemContentTypes().lookup(extension);
}

// The extension of a final path name: from its last "." to the end, or "" without a dot.
std::string_view fileExtension(std::string_view name);

}  // namespace brevant::files
