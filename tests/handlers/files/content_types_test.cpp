// The extension table: built-in types, registered types on top, text charsets, exact then lower case.
#include <gtest/gtest.h>

#include "handlers/files/content_types.h"

namespace {

using brevant::files::ContentTypeTable;

// A "#" ends a line's content, so "trailing" and "ext" register nothing. "not-a-type" has no slash
// and its line is skipped; a type without extensions adds no entry. Types under text/ gain a
// charset, image/png does not.
TEST(ContentTypeTable, RegisteredTypesOverrideAndGetCharsets) {
  ContentTypeTable t;
  t.addMimeTypesText(
      "# a comment line\n"
      "text/x-brevant\t\tbrv   BRV2 # trailing comment ext\n"
      "image/png\t\tpng\n"
      "application/only-a-type\n"
      "not-a-type xx\n"
      "Application/Mixed\tMIX\n");
  struct Case {
    std::string ext, type;
  } cases[] = {
      {".brv", "text/x-brevant; charset=utf-8"},
      {".BRV", "text/x-brevant; charset=utf-8"},  // lower-case lookup
      {".BRV2", "text/x-brevant; charset=utf-8"},
      {".brv2", "text/x-brevant; charset=utf-8"},
      {".png", "image/png"},
      {".PNG", "image/png"},
      {".css", "text/css; charset=utf-8"},  // built-in stays
      {".ext", ""},
      {".xx", ""},
      {".trailing", ""},
      {".MIX", "Application/Mixed"},
      {".mix", "Application/Mixed"},
      {"", ""},
  };
  // An unknown extension gives an empty string, as the empty extension does.
  for (const Case& c : cases) EXPECT_EQ(t.lookup(c.ext), c.type) << c.ext;
}

// Without an entry spelled ".FOO" the lookup falls back to ".foo", while ".Foo" finds its own
// entry first.
TEST(ContentTypeTable, ExactEntryBeatsLowerCaseEntry) {
  ContentTypeTable t;
  t.add(".Foo", "application/x-upper");
  t.add(".foo", "application/x-lower");
  EXPECT_EQ(t.lookup(".Foo"), "application/x-upper");
  EXPECT_EQ(t.lookup(".FOO"), "application/x-lower");
}

// The table is shared and not built here, so the ".txt" result depends on the machine's own type
// file.
TEST(ContentTypeTable, SystemTableHasBuiltInsAndRegisteredTypes) {
  EXPECT_EQ(brevant::files::contentTypeForExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(brevant::files::contentTypeForExtension(".JPG"), "image/jpeg");
  EXPECT_EQ(brevant::files::contentTypeForExtension(".txt"), "text/plain; charset=utf-8");  // /etc/mime.types
}

// The dot and the case are kept, leaving case folding to the lookup. A name without a dot gives an
// empty extension.
TEST(FileExtension, IsTheLastDotOfTheName) {
  EXPECT_EQ(brevant::files::fileExtension("archive.tar.GZ"), ".GZ");
  EXPECT_EQ(brevant::files::fileExtension("README"), "");
}

}  // namespace
