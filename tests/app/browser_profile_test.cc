#include <gtest/gtest.h>

#include <filesystem>

#include "app/browser_launcher.h"
#include "support/temp_dir.h"

namespace docextract::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempProfileDir, ClearsProfilesOfCrashedRunsAndKeepsThoseOfRunningOnes) {
  TempDir temp;
  fs::create_directories(temp / "docextract-window-crashd" / "Default");
  write_file(temp / "docextract-window-crashd" / "Default" / "History", "personal");

  const app::TempProfileDir first(temp.path());
  EXPECT_FALSE(fs::exists(temp / "docextract-window-crashd"));
  EXPECT_TRUE(fs::is_directory(first.path()));
  EXPECT_TRUE(first.path().filename().string().starts_with(app::kProfileDirPrefix));

  fs::path second_path;
  {
    // A second window while the first is open leaves the first one's profile alone.
    const app::TempProfileDir second(temp.path());
    second_path = second.path();
    EXPECT_NE(second_path, first.path());
    EXPECT_TRUE(fs::is_directory(first.path()));
  }
  EXPECT_FALSE(fs::exists(second_path));
  EXPECT_TRUE(fs::is_directory(first.path()));
}

}  // namespace
}  // namespace docextract::testing
