/*
 * Feeds byte strings to http::detectContentType and compares the answer with the exact string
 * expected, charset included. One loop walks a table that mixes accepted signatures with near
 * misses, so a rule that grows too wide fails just as one that stops matching does. Input that
 * fits no signature ends as plain text or, when it holds certain control bytes, as
 * application/octet-stream. A second test fixes how much of the input counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/sniff.h"

namespace {

using namespace std::string_literals;

struct SniffCase {
  // Rows with NUL bytes need the s suffix, since a plain literal would end at its first NUL. Some
  // literals are split because a hex escape takes in every hex digit after it: "\x00asm" would
  // read the "a" as part of the escape.
  std::string data;
  std::string type;
};

// Signatures in table order, with the neighbours that must not match.
const SniffCase kCases[] = {
    {"", "text/plain; charset=utf-8"},
    {"<!DOCTYPE HTML><p>x", "text/html; charset=utf-8"},
    {" \t\r\n<html>", "text/html; charset=utf-8"},
    {"<HtMl>", "text/html; charset=utf-8"},
    {"<a href=x>", "text/html; charset=utf-8"},
    {"<p>", "text/html; charset=utf-8"},
    {"<br>", "text/html; charset=utf-8"},
    {"<!-- c -->", "text/html; charset=utf-8"},
    {"<html", "text/plain; charset=utf-8"},       // needs a space or ">" after the tag
    {"<htmlx>", "text/plain; charset=utf-8"},
    {"<pre>", "text/plain; charset=utf-8"},       // "<P" followed by "r"
    {"\x0c<?xml version=1>", "text/xml; charset=utf-8"},
    {"%PDF-1.4", "application/pdf"},
    {" %PDF-1.4", "text/plain; charset=utf-8"},   // no white space skipping outside HTML and XML
    {"%!PS-Adobe-3.0", "application/postscript"},
    {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
    {"\xFE\xFF", "text/plain; charset=utf-8"},      // a mark needs four bytes of data; the rest is text
    {"\x00\x00\x01\x00"s, "image/x-icon"},
    {"\x00\x00\x02\x00"s, "image/x-icon"},
    {"BM....", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF\x01\x02\x03\x04WEBPVP8 "s, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"\xFF\xD8\xFF\xE0", "image/jpeg"},
    {"FORM\x00\x00\x00\x00" "AIFF"s, "audio/aiff"},
    {"ID3\x03", "audio/mpeg"},
    {"OggS\x00"s, "application/ogg"},
    {"OggS\x01"s, "application/octet-stream"},
    {"MThd\x00\x00\x00\x06"s, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "s, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"s, "audio/wave"},
    {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00" "isommp41"s, "video/mp4"},
    {"\x00\x00\x00\x18" "ftypisom\x00\x00\x00\x00" "mp41isom"s, "video/mp4"},
    {"\x00\x00\x00\x14" "ftypisom\x00\x00\x00\x00" "isom"s, "application/octet-stream"},
    {"\x1A\x45\xDF\xA3"s, "video/webm"},
    {std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"s, "font/ttf"},
    {"OTTO", "font/otf"},
    {"ttcf", "font/collection"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {"\x1F\x8B\x08"s, "application/x-gzip"},
    {"PK\x03\x04"s, "application/zip"},
    {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
    {"\x00" "asm\x01"s, "application/wasm"},
    {"plain text\n", "text/plain; charset=utf-8"},
    {"tab\tand\x1b escape", "text/plain; charset=utf-8"},  // 0x1B is allowed
    {"nul\x00"s, "application/octet-stream"},
    {"bell\x07", "application/octet-stream"},
    {"\x1C", "application/octet-stream"},
};

TEST(Sniff, TableOfSignatures) {
  for (const SniffCase& c : kCases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and PrintToString
    // keeps NULs and control bytes readable in the message.
    EXPECT_EQ(http::detectContentType(c.data), c.type) << "data: " << testing::PrintToString(c.data);
  }
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  // The NUL added here has index 512, just outside the window, so the answer stays text.
  std::string text(512, 'a');
  EXPECT_EQ(http::detectContentType(text + std::string(1, '\0')), "text/plain; charset=utf-8");
  // With 511 letters the NUL has index 511, the last byte looked at, and turns the answer to
  // binary.
  EXPECT_EQ(http::detectContentType(std::string(511, 'a') + std::string(1, '\0')), "application/octet-stream");
}

}  // namespace
