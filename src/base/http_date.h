// HTTP dates: the IMF-fixdate written in Date and Last-Modified, and the three forms a client may send
// in If-Modified-Since, If-Unmodified-Since and If-Range (IMF-fixdate, the RFC 850 form and the asctime
// form). Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevant {

// A point in time as seconds since the Unix epoch (floor) and the nanoseconds past that second.
struct HttpTime {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for the given Unix seconds (UTC).
std::string formatHttpDate(int64_t unixSeconds);

// Reads a date in one of the three forms, tried in the order IMF-fixdate, RFC 850, asctime.
// Names of days and months match without regard to case; a fraction of a second after the seconds
// is accepted; any zone name of the RFC 850 form counts as UTC. Fields out of range (hour 24, the
// 31st of April) make the text unreadable. Returns std::nullopt for an unreadable text.
std::optional<HttpTime> parseHttpDate(std::string_view text);

// The current time as an IMF-fixdate. Formatted at most once per second per thread, since every
// response carries it; the view stays valid until the next call on the same thread.
std::string_view currentHttpDate();

}  // namespace brevant
