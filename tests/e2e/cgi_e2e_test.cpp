#include <gtest/gtest.h>

#include "support/server_process.h"

// Replaced by the real end-to-end tests of this area.
TEST(cgi_e2e_placeholder, builds) { SUCCEED(); }
