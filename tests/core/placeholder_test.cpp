#include <gtest/gtest.h>

// Replaced by the real tests of this folder.
TEST(core_placeholder, builds) { SUCCEED(); }
