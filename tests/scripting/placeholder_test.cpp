#include <gtest/gtest.h>

// Replaced by the real tests of this folder.
TEST(scripting_placeholder, builds) { SUCCEED(); }
