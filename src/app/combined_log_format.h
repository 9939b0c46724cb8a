// Access log lines in the Combined Log Format that nginx and Apache write and log analysers read:
//   127.0.0.1 - - [16/Dec/2026:10:01:02 +0100] "GET /x.txt?q=1 HTTP/1.1" 200 5 "http://ref.example/" "curl/7.88.1"
// client address, two unused fields, the local time with its offset, the request line, the status,
// the body bytes ("-" for none), Referer and User-Agent ("-" when absent). Texts from the client are
// escaped as nginx does: a quote, a backslash, control bytes and bytes from 0x7F up become "\xHH", so
// that a line stays one line with its quoted fields intact. Pure functions; any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "http/answered_request.h"

namespace brevant {

// The time field's text for `when` in the local time zone: "16/Dec/2026:10:01:02 +0100" (English month
// names whatever the locale).
std::string combinedLogTime(std::time_t when);

// Appends the line for `answered`, ending in a line feed; `time` is the text combinedLogTime gave.
void appendCombinedLogLine(std::string& out, const http::AnsweredRequest& answered, std::string_view time);

}  // namespace brevant
