#include <gtest/gtest.h>

// Replaced by the real tests of this folder.
TEST(handlers_markdown_placeholder, builds) { SUCCEED(); }
