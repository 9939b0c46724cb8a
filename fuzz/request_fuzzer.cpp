// libFuzzer target: the request head and body parsing, fed in pieces the way bytes arrive from a
// socket, followed by the decoding of the target, the query and the content sniffing of the body.
// The parsed head then goes through the header map and the Range parser:
// - the body is a script of header map operations ("+name value" adds, "=name value" sets,
//   "-name" deletes, "?name" looks up, one per line), run on the parsed fields and checked against a
//   plain list after every step, so that maps past the indexed size are compared with a scan;
// - a Range header is parsed for a file of the announced Content-Length (or the body's size) and its
//   parts and multipart length checked.
// The first input byte picks the piece size; the rest is the request.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boost_assertions.h"
#include "handlers/files/byte_ranges.h"
#include "http/headers.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "http/sniff.h"
#include "http/url_decode.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// What a header map must hold: fields in the order first added, a name matching the one stored under
// the same canonical key. Found by scanning, whatever the size.
class HeaderModel {
 public:
  explicit HeaderModel(const http::Headers& headers) {
    for (const auto& field : headers.fields()) fields_.emplace_back(field.name, field.values);
  }
  const std::vector<std::string>* values(std::string_view name) const {
    const std::string key = http::canonicalHeaderKey(name);
    for (const auto& [stored, values] : fields_)
      if (stored == key) return &values;
    return nullptr;
  }
  void add(std::string_view name, const std::string& value) { valuesOf(name).push_back(value); }
  void set(std::string_view name, const std::string& value) { valuesOf(name).assign(1, value); }
  void del(std::string_view name) {
    const std::string key = http::canonicalHeaderKey(name);
    for (auto at = fields_.begin(); at != fields_.end(); ++at)
      if (at->first == key) return void(fields_.erase(at));
  }
  void expectSameAs(const http::Headers& headers) const {
    const auto fields = headers.fields();
    if (fields.size() != fields_.size()) fail("header map size differs", "");
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != fields_[i].first || fields[i].values != fields_[i].second)
        fail("header map field differs", fields[i].name);
    }
  }
  void expectLookup(const http::Headers& headers, std::string_view name) const {
    const std::vector<std::string>* expected = values(name);
    const std::vector<std::string>* found = headers.values(name);
    if ((expected == nullptr) != (found == nullptr) || headers.has(name) != (found != nullptr))
      fail("header presence differs", name);
    if (found && *found != *expected) fail("header values differ", name);
    const std::string first = expected && !expected->empty() ? expected->front() : std::string();
    if (headers.get(name) != first) fail("header value differs", name);
  }

 private:
  std::vector<std::string>& valuesOf(std::string_view name) {
    const std::string key = http::canonicalHeaderKey(name);
    for (auto& [stored, values] : fields_)
      if (stored == key) return values;
    return fields_.emplace_back(key, std::vector<std::string>()).second;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> fields_;
};

// Runs the operations of `script` on `headers`, checking each against the model; then clears the map
// and fills it again, so that the fields and index kept by clear() are reused.
void exerciseHeaderMap(http::Headers& headers, std::string_view script) {
  HeaderModel model(headers);
  model.expectSameAs(headers);
  for (const auto& field : headers.fields()) model.expectLookup(headers, field.name);
  while (!script.empty()) {
    const size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    if (line.empty()) continue;
    const char op = line.front();
    line.remove_prefix(1);
    const size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    const std::string value(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
    switch (op) {
      case '+': headers.add(name, value), model.add(name, value); break;
      case '=': headers.set(name, value), model.set(name, value); break;
      case '-': headers.del(name), model.del(name); break;
      default: break;
    }
    model.expectLookup(headers, name);
  }
  model.expectSameAs(headers);

  std::vector<std::pair<std::string, std::vector<std::string>>> kept;
  for (const auto& field : headers.fields()) kept.emplace_back(field.name, field.values);
  headers.clear();
  if (!headers.empty()) fail("cleared header map not empty", "");
  for (const auto& [name, values] : kept) {
    if (headers.has(name)) fail("cleared header map still finds", name);
    for (const auto& value : values) headers.add(name, value);
  }
  model.expectSameAs(headers);
}

// The parts of a satisfiable Range lie inside the file and add up to no more than it; the announced
// multipart length is the length of what would be sent.
void checkRange(std::string_view header, int64_t size) {
  using brevant::files::RangeRequest;
  const RangeRequest range = brevant::files::parseRangeHeader(header, size);
  if (range.status == RangeRequest::Status::NoOverlap && size == 0) fail("no overlap in an empty file", header);
  if (range.status != RangeRequest::Status::Partial) {
    if (!range.ranges.empty()) fail("ranges without a partial answer", header);
    return;
  }
  if (range.ranges.empty() || range.ranges.size() > 200) fail("partial answer with a bad part count", header);
  int64_t total = 0;
  for (const auto& part : range.ranges) {
    if (part.start < 0 || part.length < 1 || part.start > size - part.length) fail("range outside the file", header);
    total += part.length;
    if (total > size) fail("ranges add up to more than the file", header);
  }
  const brevant::files::MultipartLayout layout("b0undary", "text/plain", size);
  int64_t sent = static_cast<int64_t>(layout.closing().size());
  for (size_t i = 0; i < range.ranges.size(); ++i)
    sent += static_cast<int64_t>(layout.partHead(i, range.ranges[i]).size()) + range.ranges[i].length;
  if (sent != layout.bodyLength(range.ranges)) fail("multipart length differs from its parts", header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  http::Request request;
  http::RequestParser parser(request, 4096);
  std::string buffered;
  size_t offset = 0;
  http::ParseStatus status = http::ParseStatus::needMore;
  while (status == http::ParseStatus::needMore && offset < input.size()) {
    buffered.append(input.substr(offset, piece));
    offset += piece;
    size_t used = 0;
    status = parser.feedHead(buffered, used);
    if (used > buffered.size()) __builtin_trap();
    buffered.erase(0, used);
  }
  if (status != http::ParseStatus::headDone) return 0;

  if (auto target = http::parseRequestTarget(request.target)) {
    http::parseUrlEncoded(target->rawQuery);
  }
  const int64_t announced = parser.contentLength();

  std::string body;
  char out[37];  // an odd small buffer, so that chunks straddle reads
  while (!parser.done()) {
    size_t used = 0;
    size_t stored = 0;
    http::ParseStatus s = parser.feedBody(buffered, out, sizeof out, used, stored);
    if (used > buffered.size() || stored > sizeof out) __builtin_trap();
    buffered.erase(0, used);
    body.append(out, stored);
    if (s == http::ParseStatus::malformed) break;
    if (s == http::ParseStatus::needMore) {
      if (offset >= input.size()) break;
      buffered.append(input.substr(offset, piece));
      offset += piece;
    }
  }
  http::detectContentType(body);
  http::parseUrlEncoded(body);

  checkRange(request.headers.get("Range"), announced >= 0 ? announced : static_cast<int64_t>(body.size()));
  exerciseHeaderMap(request.headers, body);
  return 0;
}
