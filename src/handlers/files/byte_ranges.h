// Byte-range requests (RFC 9110 "bytes" ranges) for a file of known size: parsing the Range header and
// laying out a multipart/byteranges body whose exact length is known before the first byte is sent.
// Pure functions apart from the random boundary; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevant::files {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  // "bytes 0-1/10"
  std::string contentRange(int64_t size) const;
};

struct RangeRequest {
  enum class Status {
    Whole,     // no usable Range: send the whole file with 200
    Partial,   // send `ranges` with 206
    Invalid,   // 416 "invalid range"
    NoOverlap  // 416 "invalid range: failed to overlap", Content-Range "bytes */size"
  };
  Status status = Status::Whole;
  std::vector<ByteRange> ranges;
};

// Decides what a Range header asks of a file of `size` bytes. An empty header, a header of more than
// 200 (non-blank) parts, whatever they hold, an empty file whose parts all miss it, and parts that add
// up to more than the file are all answered with the whole file.
// A part that selects no byte at all ("-0", or any suffix of an empty file) counts as not overlapping.
RangeRequest parseRangeHeader(std::string_view header, int64_t size);

// A multipart/byteranges body for `ranges` of a file of `size` bytes and type `contentType`.
class MultipartLayout {
 public:
  MultipartLayout(std::string boundary, std::string contentType, int64_t size)
      : boundary_(std::move(boundary)), contentType_(std::move(contentType)), size_(size) {}

  // "multipart/byteranges; boundary=..."
  std::string contentTypeHeader() const { return "multipart/byteranges; boundary=" + boundary_; }
  // The bytes that precede part `index` (its delimiter and headers).
  std::string partHead(size_t index, const ByteRange& range) const;
  // The closing delimiter after the last part.
  std::string closing() const;
  // The exact length of the whole body, computed without building it.
  int64_t bodyLength(const std::vector<ByteRange>& ranges) const;

 private:
  std::string boundary_;
  std::string contentType_;
  int64_t size_;
};

// 60 lower-case hexadecimal digits from the kernel's secure random source; std::nullopt in the
// (practically impossible) case that the source fails.
std::optional<std::string> randomBoundary();

}  // namespace brevant::files
