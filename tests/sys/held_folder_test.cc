#include "sys/held_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace docextract::sys {
namespace {

using docextract::testing::TempDir;
namespace fs = std::filesystem;

TEST(HeldFolder, PrivateWhileHeldAndRemovedWithItsContentsAfterwards) {
  TempDir parent;
  fs::path path;
  {
    const HeldFolder folder = HeldFolder::create(parent.path(), "held-");
    path = folder.path();
    EXPECT_EQ(path.parent_path(), parent.path());
    EXPECT_TRUE(path.filename().string().starts_with("held-"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    docextract::testing::write_file(path / "inside", "x");
    fs::create_directory(path / "sub");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(RemoveUnheldFolders, RemovesOnlyFoldersNobodyHoldsAndNeverFollowsLinks) {
  TempDir parent;
  TempDir outside;
  docextract::testing::write_file(outside / "keep", "mine");

  // Left behind by a crashed run, with a link out of it.
  fs::create_directories(parent / "held-stale" / "Default");
  docextract::testing::write_file(parent / "held-stale" / "Default" / "Cookies", "x");
  fs::create_directory_symlink(outside.path(), parent / "held-stale" / "link");
  // A running instance's folder, a link and a file with the prefix, another folder.
  const HeldFolder running = HeldFolder::create(parent.path(), "held-");
  fs::create_directory_symlink(outside.path(), parent / "held-link");
  docextract::testing::write_file(parent / "held-file", "x");
  fs::create_directory(parent / "other");

  EXPECT_EQ(remove_unheld_folders(parent.path(), "held-"), 1u);

  EXPECT_FALSE(fs::exists(parent / "held-stale"));
  EXPECT_TRUE(fs::is_directory(running.path()));
  EXPECT_TRUE(fs::is_symlink(parent / "held-link"));
  EXPECT_TRUE(fs::exists(parent / "held-file"));
  EXPECT_TRUE(fs::is_directory(parent / "other"));
  EXPECT_EQ(docextract::testing::read_file(outside / "keep"), "mine");
  // Nothing to do in a folder that does not exist.
  EXPECT_EQ(remove_unheld_folders(parent / "missing", "held-"), 0u);
}

}  // namespace
}  // namespace docextract::sys
