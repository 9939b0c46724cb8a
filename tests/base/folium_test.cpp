/*
 * Runs one table of paths through two readings: one looks at the first segment only, the other
 * takes the first matching segment at any depth.
 */
#include <gtest/gtest.h>

#include "base/folium.h"

namespace brevant {
namespace {

// "/a/b/folio/folx" gives "folio" because the leftmost match wins. An empty string means no match.
TEST(Folium, FirstSegmentAndAnywhereReadings) {
  struct Case {
    const char* path;
    const char* firstSegment;  // the not-found page's and CGI programs' reading
    const char* anywhere;      // get_folium's reading
  } cases[] = {
      {"/folguide/cgi-bin/x.exe", "folguide", "folguide"},
      {"/folx", "folx", "folx"},
      {"/fol", "fol", "fol"},
      {"/fo", "", ""},
      {"/docs/folx/a.lua", "", "folx"},
      {"/Folx/a", "", ""},  // case-sensitive
      {"/", "", ""},
      {"", "", ""},
      {"folx/a", "folx", "folx"},
      {"/a/b/folio/folx", "", "folio"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foliumOfFirstSegment(c.path), c.firstSegment) << c.path;
    EXPECT_EQ(foliumAnywhere(c.path), c.anywhere) << c.path;
  }
}

}  // namespace
}  // namespace brevant
