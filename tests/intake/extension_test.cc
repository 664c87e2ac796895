#include "intake/extension.h"

#include <gtest/gtest.h>

namespace docextract {
namespace {

struct ExtensionCase {
  const char* path;
  const char* extension;
  const char* lower;
};

TEST(FileExtension, FollowsTheLastDotOfTheFinalComponent) {
  const ExtensionCase cases[] = {
      {"scan.jpg", ".jpg", ".jpg"},
      {"SCAN.JPG", ".JPG", ".jpg"},
      {"archive.tar.gz", ".gz", ".gz"},
      {"/uploads/0f3a_Report.Pdf", ".Pdf", ".pdf"},
      {"report", "", ""},
      {"report.", "", ""},           // the dot closes the name
      {".txt", "", ""},              // the dot opens the name
      {"dir/.bashrc", "", ""},       // likewise after a folder
      {"my.folder/report", "", ""},  // dots of folders do not count
      {"dir/", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intake::file_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(intake::file_extension_lower(c.path), c.lower) << c.path;
  }
}

TEST(FileExtension, FinalComponentIsTheNameAfterTheLastSlash) {
  EXPECT_EQ(intake::final_component("/tmp/uploads/ab12_scan.jpg"), "ab12_scan.jpg");
  EXPECT_EQ(intake::final_component("scan.jpg"), "scan.jpg");
  EXPECT_EQ(intake::final_component("dir/"), "");
}

}  // namespace
}  // namespace docextract
