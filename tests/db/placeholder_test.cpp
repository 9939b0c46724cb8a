#include <gtest/gtest.h>

// Replaced by the real tests of this folder.
TEST(db_placeholder, builds) { SUCCEED(); }
