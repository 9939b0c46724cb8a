// Writing a whole text to a file descriptor, going on after short writes and interruptions. Safe from
// any thread.
#pragma once

#include <string_view>

namespace brevant {

// Writes all of `data` to `fd`; false with errno set when a write fails.
bool writeAll(int fd, std::string_view data);

}  // namespace brevant
