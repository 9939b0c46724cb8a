#include "handlers/cgi/cgi_output.h"

#include <string>

namespace brevant {

namespace {

// Length of the white-space character that `text` starts or (when `fromEnd`) ends with, 0 if none:
// ASCII spaces and controls \t \n \v \f \r, and the Unicode spaces in their UTF-8 form, so that a
// line written by a program in any editor loses its padding.
size_t spaceLength(std::string_view text, bool fromEnd) {
  if (text.empty()) return 0;
  unsigned char edge = static_cast<unsigned char>(fromEnd ? text.back() : text.front());
  if (edge < 0x80) return (edge == ' ' || (edge >= '\t' && edge <= '\r')) ? 1 : 0;
  static constexpr std::string_view kWideSpaces[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (std::string_view space : kWideSpaces) {
    if (fromEnd ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view trimSpace(std::string_view text) {
  while (size_t n = spaceLength(text, false)) text.remove_prefix(n);
  while (size_t n = spaceLength(text, true)) text.remove_suffix(n);
  return text;
}

void setHeaderFromLine(http::Headers& headers, std::string_view line) {
  line = trimSpace(line);
  if (line.empty()) return;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  // Headers::set canonicalises valid names and keeps invalid ones as they are; the writer then
  // leaves the invalid ones out.
  headers.set(trimSpace(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1))));
}

}  // namespace

void processCGIOutput(http::ResponseWriter& w, std::string_view output) {
  if (output.empty()) return;

  size_t separator = output.find("\n\n");
  size_t separatorLength = 2;
  if (separator == std::string_view::npos) {
    separator = output.find("\r\n\r\n");
    separatorLength = 4;
  }
  if (separator == std::string_view::npos) {
    w.write(output);
    return;
  }

  std::string_view head = output.substr(0, separator);
  http::Headers& headers = w.header();
  while (!head.empty()) {
    size_t end = head.find('\n');
    setHeaderFromLine(headers, head.substr(0, end));
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  w.write(output.substr(separator + separatorLength));
}

}  // namespace brevant
