/*
 * Finds folium names in slash-separated paths by cutting out one element at a time and testing how
 * it begins; the results are views into the caller's text.
 */
#include "base/folium.h"

namespace brevant {

bool isFoliumName(std::string_view element) { return element.starts_with("fol"); }

std::string_view foliumOfFirstSegment(std::string_view requestPath) {
  if (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
  std::string_view segment = requestPath.substr(0, requestPath.find('/'));
  return isFoliumName(segment) ? segment : std::string_view();
}

std::string_view foliumAnywhere(std::string_view path) {
  size_t start = 0;
  // Without a further slash, end becomes the size and start the size plus one, which ends the
  // loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (isFoliumName(element)) return element;
    start = end + 1;
  }
  return {};
}

}  // namespace brevant
