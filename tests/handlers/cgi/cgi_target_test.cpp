/*
 * Checks how resolveCgiTarget turns a request path and a base folder into a folder name, a folder
 * root and a program path, or into no target. The rows compare path text; no fixture files are
 * created.
 */
#include <gtest/gtest.h>

#include "handlers/cgi/cgi_target.h"

namespace {

struct TargetCase {
  const char* path;
  const char* baseDir;
  bool inFolium;
  // This and the next two fields are left empty where inFolium is false, as they are not compared
  // then.
  const char* folder;
  const char* root;
  const char* program;
};

TEST(ResolveCgiTarget, FoliumRuleAndPaths) {
  // The first segment has to start with lower-case "fol" and something has to follow it: "fol"
  // itself passes, while "fo", "FOLGUIDE" and a bare "/folguide" do not. Joining tidies the base,
  // so "./site/" gives "site/folguide", but a leading ".." is kept.
  const TargetCase cases[] = {
      {"/folguide/cgi-bin/report.exe", ".", true, "folguide", "folguide", "folguide/cgi-bin/report.exe"},
      {"/folguide/cgi-bin/report.exe", "./site/", true, "folguide", "site/folguide", "site/folguide/cgi-bin/report.exe"},
      {"/folguide/cgi-bin/report.exe", "/srv/www", true, "folguide", "/srv/www/folguide",
       "/srv/www/folguide/cgi-bin/report.exe"},
      {"/folguide/cgi-bin/report.exe", "../up", true, "folguide", "../up/folguide", "../up/folguide/cgi-bin/report.exe"},
      {"/fol/cgi-bin/x.exe", ".", true, "fol", "fol", "fol/cgi-bin/x.exe"},
      {"/folder/a/b/cgi-bin/deep.exe", "/b", true, "folder", "/b/folder", "/b/folder/a/b/cgi-bin/deep.exe"},
      {"/fol x/cgi-bin/odd name.exe", ".", true, "fol x", "fol x", "fol x/cgi-bin/odd name.exe"},
      {"/cgi-bin/report.exe", ".", false, "", "", ""},
      {"/docs/cgi-bin/report.exe", ".", false, "", "", ""},
      {"/FOLGUIDE/cgi-bin/report.exe", ".", false, "", "", ""},
      {"/fo/cgi-bin/report.exe", ".", false, "", "", ""},
      {"/folguide", ".", false, "", "", ""},
      {"/", ".", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " under " + c.baseDir);
    auto target = brevant::resolveCgiTarget(c.path, c.baseDir);
    ASSERT_EQ(target.has_value(), c.inFolium);
    // Refused paths end here, before the empty optional would be dereferenced.
    if (!target) continue;
    EXPECT_EQ(target->folderName, c.folder);
    EXPECT_EQ(target->folderRoot, c.root);
    EXPECT_EQ(target->programPath, c.program);
  }
}

}  // namespace
