// The HTTP date format (IMF-fixdate, "Mon, 02 Jan 2006 15:04:05 GMT") used by the Date header of every
// response. Any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace http {

// `t` (seconds since the Unix epoch) as an IMF-fixdate in UTC.
std::string formatHttpDate(std::time_t t);

// The current time as an IMF-fixdate. Formatted at most once per second per thread, since every
// response carries it; the view stays valid until the next call on the same thread.
std::string_view currentHttpDate();

}  // namespace http
