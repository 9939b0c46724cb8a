/*
 * Picks a media type by trying signatures in a fixed order and returning at the first match, so a
 * test is reached only when those before it failed. Markup and the final text check look past
 * leading whitespace, while the binary signatures must start at the very first byte. The helpers
 * compare prefixes, masked patterns or HTML tags and keep no state between calls. Results are
 * views of string literals, so they stay valid after the body is gone.
 */
#include "http/sniff.h"

#include <cstdint>
#include <initializer_list>

namespace http {

namespace {

constexpr size_t kSniffLength = 512;

bool isWhitespace(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

bool isTagTerminator(unsigned char b) { return b == ' ' || b == '>'; }

bool startsWith(std::string_view data, std::string_view prefix) {
  return data.size() >= prefix.size() && data.compare(0, prefix.size(), prefix) == 0;
}

// An HTML tag name matched without letter case and followed by a space or ">".
bool matchesHtmlTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = static_cast<unsigned char>(tag[i]);
    unsigned char got = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns "h" (0x68) into "H" (0x48). Only letters of the tag get this, so
    // tags must be listed in upper case, and "<", "!" and digits have to match exactly.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (got != want) return false;
  }
  // The size check above leaves room for this byte. Data that ends right after the tag name is no
  // match.
  return isTagTerminator(static_cast<unsigned char>(data[tag.size()]));
}

// Pattern bytes compared under a mask; the data must be at least as long as the pattern.
bool matchesMasked(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Only the data is masked, so a pattern byte under a zero mask must itself be zero or nothing
    // would match.
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i]))
      return false;
  }
  return true;
}

// Reads the leading box: a big-endian size, "ftyp", then four-byte brands. With size 20 the brands
// at 8 and 16 are tested and 12 is skipped.
bool isMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t boxSize = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                     (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
  // Keeps every read below inside the data. As the caller cuts the data to 512 bytes, a larger box
  // never matches.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (uint32_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the version of the major brand
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) pass, as do all bytes from 0x7F up.
// Empty data counts as text.
bool looksLikeText(std::string_view data) {
  for (unsigned char b : data) {
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
  }
  return true;
}

using namespace std::string_view_literals;

struct Exact {
  std::string_view signature;
  std::string_view type;
};

}  // namespace

std::string_view detectContentType(std::string_view data) {
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
  size_t firstNonWs = 0;
  while (firstNonWs < data.size() && isWhitespace(static_cast<unsigned char>(data[firstNonWs]))) ++firstNonWs;
  // Empty when the data is all whitespace, which then ends as plain text.
  std::string_view trimmed = data.substr(firstNonWs);

  // The order of the tags is free: the required terminator keeps "<B" from matching "<BODY>".
  for (std::string_view tag : {"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv,
                               "<FONT"sv, "<TABLE"sv, "<A"sv, "<STYLE"sv, "<TITLE"sv, "<B"sv, "<BODY"sv, "<BR"sv,
                               "<P"sv, "<!--"sv}) {
    if (matchesHtmlTag(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (startsWith(trimmed, "<?xml")) return "text/xml; charset=utf-8";
  if (startsWith(data, "%PDF-")) return "application/pdf";
  if (startsWith(data, "%!PS-Adobe-")) return "application/postscript";

  // Byte order marks: the pattern is four bytes long, so shorter data never matches.
  if (matchesMasked(data, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv)) return "text/plain; charset=utf-16be";
  if (matchesMasked(data, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv)) return "text/plain; charset=utf-16le";
  // A bare three-byte mark is too short here but still ends as UTF-8 text through the last check.
  if (matchesMasked(data, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv)) return "text/plain; charset=utf-8";

  // The sv suffix keeps the zero bytes; a plain literal converted to a view would end at the first
  // one.
  static constexpr Exact kImages[] = {
      {"\x00\x00\x01\x00"sv, "image/x-icon"}, {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},                  {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
  };
  for (const Exact& e : kImages)
    if (startsWith(data, e.signature)) return e.type;
  // RIFF also opens AVI and WAVE data, so the name at offset 8 decides; the four size bytes
  // between are masked out.
  if (matchesMasked(data, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv))
    return "image/webp";
  if (startsWith(data, "\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (startsWith(data, "\xFF\xD8\xFF"sv)) return "image/jpeg";

  // The literal is split because "A" is a hex digit and would be read as part of the \x00 escape.
  if (matchesMasked(data, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "audio/aiff";
  if (startsWith(data, "ID3")) return "audio/mpeg";
  if (startsWith(data, "OggS\x00"sv)) return "application/ogg";
  if (startsWith(data, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (matchesMasked(data, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "video/avi";
  if (matchesMasked(data, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "audio/wave";
  if (isMp4(data)) return "video/mp4";
  if (startsWith(data, "\x1A\x45\xDF\xA3"sv)) return "video/webm";

  // The mark sits at offsets 34 and 35, hence at least 36 bytes.
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  static constexpr Exact kRest[] = {
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
  };
  for (const Exact& e : kRest)
    if (startsWith(data, e.signature)) return e.type;

  // The trimmed view is enough, since none of the skipped whitespace bytes count as binary.
  if (looksLikeText(trimmed)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace http
