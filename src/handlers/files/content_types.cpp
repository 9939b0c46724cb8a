/*
 * Maps file extensions to media types. The shared table starts from the built-in list, then takes
 * in the system's types file; both go through add, so a later valid entry replaces an earlier one
 * for the same extension. Lookup tries the extension as spelled before its lower-case form. The
 * shared table is filled once, on first use, and handed out as const.
 */
#include "handlers/files/content_types.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace brevant::files {

namespace {

constexpr std::pair<std::string_view, std::string_view> kBuiltInTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

constexpr const char* kSystemTypesFile = "/etc/mime.types";

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isTokenChar(char c) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kSpecials.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isTokenChar(c)) return false;
  return true;
}

// "type/subtype" with both halves tokens; parameters after ";" are allowed.
bool isMediaType(std::string_view type) {
  // With no ";" find gives npos and substr keeps the whole text; "text/html ; q=1" is cut to
  // "text/html " and then loses its blank.
  std::string_view bare = type.substr(0, type.find(';'));
  while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
  size_t slash = bare.find('/');
  // A second slash fails as well, since "/" is no token character: "a/b/c" is refused.
  return slash != std::string_view::npos && isToken(bare.substr(0, slash)) && isToken(bare.substr(slash + 1));
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

ContentTypeTable::ContentTypeTable() {
  for (const auto& [ext, type] : kBuiltInTypes) add(ext, type);
}

void ContentTypeTable::add(std::string_view extension, std::string_view type) {
  if (!isMediaType(type)) return;
  std::string value(type);
  if (value.starts_with("text/") && lowerAscii(value).find("charset=") == std::string::npos) {
    // Registered text types say nothing of their encoding; the web's is UTF-8.
    value = lowerAscii(value) + "; charset=utf-8";
  }
  // Copied here and moved from on the next line, so the order matters. ".C" and ".c" stay apart in
  // this map but share one key in lower_, where the last added wins.
  exact_[std::string(extension)] = value;
  lower_[lowerAscii(extension)] = std::move(value);
}

void ContentTypeTable::addMimeTypesText(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    std::string_view type;
    bool first = true;
    while (!line.empty()) {
      while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
      if (line.empty()) break;
      size_t n = 0;
      while (n < line.size() && !isBlank(line[n])) ++n;
      std::string_view field = line.substr(0, n);
      line.remove_prefix(n);
      // A "#" ends the line only at the start of a field; inside one it is kept as text.
      if (field.front() == '#') break;
      if (first) {
        type = field;
        first = false;
        continue;
      }
      // The line "image/jpeg jpeg jpg" gets here twice, for ".jpeg" and ".jpg"; a type with no
      // extensions after it adds nothing.
      add(std::string(".") + std::string(field), type);
    }
  }
}

// Gives an empty view for an unknown extension. Otherwise the view points into the table, so a
// later add for the same extension can invalidate it.
std::string_view ContentTypeTable::lookup(std::string_view extension) const {
  // Heterogeneous lookup is not available for unordered_map<std::string> in C++20 without a custom
  // hash; extensions are short, so the temporary stays in the small-string buffer.
  std::string key(extension);
  if (auto it = exact_.find(key); it != exact_.end()) return it->second;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (auto it = lower_.find(key); it != lower_.end()) return it->second;
  return {};
}

const ContentTypeTable& systemContentTypes() {
  static const ContentTypeTable table = [] {
    ContentTypeTable t;
    std::ifstream in(kSystemTypesFile, std::ios::binary);
    // When the file cannot be opened, the built-in types stand alone.
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      t.addMimeTypesText(text.str());
    }
    return t;
  }();
  return table;
}

std::string_view fileExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A dot in a folder name does not count: "v1.2/readme" gives nothing, while "a.tar.gz" gives
  // ".gz".
  if (name.find('/', dot) != std::string_view::npos) return {};
  return name.substr(dot);
}

}  // namespace brevant::files
