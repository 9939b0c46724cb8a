// Content sniffing: the media type of a body judged from its first bytes (at most 512 are looked at),
// with the WHATWG MIME Sniffing rules: HTML signatures, XML, PDF, PostScript, UTF-16/UTF-8 byte order
// marks, images, audio and video, fonts, archives, then "text/plain; charset=utf-8" for text without
// binary bytes, else "application/octet-stream". Pure function, safe from any thread.
#pragma once

#include <string_view>

namespace http {

std::string_view detectContentType(std::string_view data);

}  // namespace http
