#include <gtest/gtest.h>

// Replaced by the real tests of this folder.
TEST(handlers_files_placeholder, builds) { SUCCEED(); }
