/*
 * Collects the names and values of a response head in one buffer, then turns them into nghttp2's
 * list. Fields are remembered as offsets, because the buffer may move as it grows; frame() makes
 * the pointers once the fields are in. The constructor adds ":status" before anything else can be
 * added, since HTTP/2 wants pseudo-header fields first.
 */
#include "http/h2/head_fields.h"

#include <algorithm>
#include <charconv>

namespace http::h2 {

namespace {

// Fields that belong to one HTTP/1.x connection and have no meaning (and no place) on an HTTP/2 stream.
bool connectionSpecific(std::string_view name) {
  // The comparison is exact, so it expects the canonical spelling, as in "Te".
  return name == "Connection" || name == "Keep-Alive" || name == "Transfer-Encoding" || name == "Upgrade" ||
         name == "Proxy-Connection" || name == "Te";
}

// Without the cast, a byte such as 0xC3 would be negative where char is signed and count as a
// control.
bool isControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string_view trimBlanksAndControls(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || isControlByte(c); };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

HeadFields::HeadFields(int status) {
  char digits[12];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  add(":status", std::string_view(digits, static_cast<size_t>(end - digits)));
}

size_t HeadFields::append(std::string_view bytes) {
  size_t at = text_.size();
  text_.append(bytes);
  return at;
}

void HeadFields::add(std::string_view name, std::string_view value) {
  size_t nameAt = append(name);
  size_t valueAt = append(value);
  spans_.push_back({nameAt, name.size(), valueAt, value.size()});
}

void HeadFields::addHandlerFields(const Headers& headers, unsigned skip) {
  boost::container::small_vector<const Headers::Field*, 16> order;
  size_t bytes = 0;
  for (const Headers::Field& f : headers.fields()) {
    if (f.values.empty() || !validHeaderFieldName(f.name) || connectionSpecific(f.name)) continue;
    if ((skip & kSkipLength) && f.name == "Content-Length") continue;
    if ((skip & kSkipType) && f.name == "Content-Type") continue;
    order.push_back(&f);
    for (const std::string& value : f.values) bytes += f.name.size() + value.size();
  }
  // Only the fields are sorted; the values of one field keep their order.
  std::sort(order.begin(), order.end(), [](const Headers::Field* a, const Headers::Field* b) { return a->name < b->name; });
  // Room for what the writer adds after them too (a date, a length, a type).
  text_.reserve(text_.size() + bytes + 128);
  for (const Headers::Field* f : order) {
    for (const std::string& value : f->values) {
      size_t nameAt = append(f->name);
      // Lowers everything from nameAt to the buffer's end, so it must run before the value is
      // appended.
      std::transform(text_.begin() + static_cast<std::ptrdiff_t>(nameAt), text_.end(),
                     text_.begin() + static_cast<std::ptrdiff_t>(nameAt), lowerAscii);
      std::string_view clean = trimBlanksAndControls(value);
      size_t valueAt = append(clean);
      // Each byte is replaced in place, so clean.size() still holds for the span: "a\r\nb" becomes
      // "a", two spaces, "b".
      for (size_t i = valueAt; i < text_.size(); ++i)
        if (isControlByte(text_[i]) && text_[i] != '\t') text_[i] = ' ';
      spans_.push_back({nameAt, f->name.size(), valueAt, clean.size()});
    }
  }
}

const nghttp2_nv* HeadFields::frame() {
  list_.clear();
  auto* base = reinterpret_cast<uint8_t*>(text_.data());
  // With NGHTTP2_NV_FLAG_NONE nghttp2 copies names and values on submit, so the buffer need not
  // outlive that call.
  for (const Span& s : spans_)
    list_.push_back({base + s.nameAt, base + s.valueAt, s.nameLength, s.valueLength, NGHTTP2_NV_FLAG_NONE});
  return list_.data();
}

}  // namespace http::h2
