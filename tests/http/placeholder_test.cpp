#include <gtest/gtest.h>

// Replaced by the real tests of this folder.
TEST(http_placeholder, builds) { SUCCEED(); }
