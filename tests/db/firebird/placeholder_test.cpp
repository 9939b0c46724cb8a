#include <gtest/gtest.h>

// Replaced by the real tests of this folder.
TEST(db_firebird_placeholder, builds) { SUCCEED(); }
