#include "handlers/files/byte_ranges.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "http/headers.h"

namespace brevant::files {

namespace {

// A signed decimal int64 ("+" or "-" allowed in front); std::nullopt when malformed or out of range.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// More parts than this and the Range header is ignored: a few hundred bytes of header could otherwise
// ask for tens of megabytes of part headers around the same byte, over and over.
constexpr size_t kMaxParts = 200;

// Whether the comma-separated list holds more than kMaxParts parts that are not blank.
bool tooManyParts(std::string_view list) {
  size_t parts = 0;
  while (true) {
    size_t comma = list.find(',');
    if (!http::trimHeaderBlanks(list.substr(0, comma)).empty() && ++parts > kMaxParts) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

size_t decimalDigits(int64_t v) {
  size_t n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

}  // namespace

std::string ByteRange::contentRange(int64_t size) const {
  return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
}

RangeRequest parseRangeHeader(std::string_view header, int64_t size) {
  RangeRequest result;
  if (header.empty()) return result;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) {
    result.status = RangeRequest::Status::Invalid;
    return result;
  }
  header.remove_prefix(kPrefix.size());
  if (tooManyParts(header)) return result;

  auto invalid = [] {
    RangeRequest r;
    r.status = RangeRequest::Status::Invalid;
    return r;
  };
  bool noOverlap = false;
  std::vector<ByteRange> ranges;
  while (true) {
    size_t comma = header.find(',');
    std::string_view part = http::trimHeaderBlanks(header.substr(0, comma));
    if (!part.empty()) {
      size_t dash = part.find('-');
      if (dash == std::string_view::npos) return invalid();
      std::string_view first = http::trimHeaderBlanks(part.substr(0, dash));
      std::string_view last = http::trimHeaderBlanks(part.substr(dash + 1));
      ByteRange range;
      if (first.empty()) {
        // A suffix: the last n bytes.
        if (last.empty() || last.front() == '-') return invalid();
        auto n = parseInt64(last);
        if (!n || *n < 0) return invalid();
        int64_t count = *n > size ? size : *n;
        if (count == 0) {
          // Selects no byte: nothing to send for it (a "bytes x-(x-1)" reply would be malformed).
          noOverlap = true;
        } else {
          range.start = size - count;
          range.length = count;
          ranges.push_back(range);
        }
      } else {
        auto start = parseInt64(first);
        if (!start || *start < 0) return invalid();
        if (*start >= size) {
          noOverlap = true;
        } else {
          range.start = *start;
          if (last.empty()) {
            range.length = size - range.start;
          } else {
            auto end = parseInt64(last);
            if (!end || range.start > *end) return invalid();
            int64_t e = *end >= size ? size - 1 : *end;
            range.length = e - range.start + 1;
          }
          ranges.push_back(range);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }

  if (ranges.empty()) {
    if (noOverlap && size > 0) result.status = RangeRequest::Status::NoOverlap;
    return result;  // nothing asked, or an empty file: the whole (empty) file
  }
  // More bytes asked than the file holds: an attack or a confused client; send the file once instead.
  int64_t total = 0;
  for (const ByteRange& r : ranges) {
    if (r.length > size - total) return result;
    total += r.length;
  }
  result.status = RangeRequest::Status::Partial;
  result.ranges = std::move(ranges);
  return result;
}

std::string MultipartLayout::partHead(size_t index, const ByteRange& range) const {
  return fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n", index == 0 ? "" : "\r\n",
                     boundary_, range.contentRange(size_), contentType_);
}

std::string MultipartLayout::closing() const { return fmt::format("\r\n--{}--\r\n", boundary_); }

int64_t MultipartLayout::bodyLength(const std::vector<ByteRange>& ranges) const {
  // The fixed text of one part head: delimiter line, the two header names with their ": " and line
  // ends, "bytes ", "-", "/" and the blank line.
  const int64_t fixed = 2 + static_cast<int64_t>(boundary_.size()) + 2 +  // "--" boundary CRLF
                        static_cast<int64_t>(std::string_view("Content-Range: bytes ").size()) + 2 + 2 +
                        static_cast<int64_t>(std::string_view("Content-Type: ").size()) +
                        static_cast<int64_t>(contentType_.size()) + 2 + 2;
  const int64_t sizeDigits = static_cast<int64_t>(decimalDigits(size_));
  int64_t total = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const ByteRange& r = ranges[i];
    total += (i == 0 ? 0 : 2) + fixed + static_cast<int64_t>(decimalDigits(r.start)) +
             static_cast<int64_t>(decimalDigits(r.start + r.length - 1)) + sizeDigits + r.length;
  }
  return total + static_cast<int64_t>(closing().size());
}

std::optional<std::string> randomBoundary() {
  unsigned char bytes[30];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return std::nullopt;  // no secure source: better no multipart reply than a guessable boundary
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(60);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace brevant::files
