// Where the settings and the uploads go: beside a program run from its own writable folder,
// in the folder given with --base-dir, otherwise in the user's own folders.
#include <gtest/gtest.h>

#include "app/paths.h"

namespace docextract::app {
namespace {

using std::filesystem::path;

PathChoice installed(path runtime_dir) {
  return PathChoice{.program_dir = "/usr/bin",
                    .data_dir = "/usr/share/docextract",
                    .program_dir_writable = false,
                    .base_dir_given = {},
                    .config_home = "/home/u/.config",
                    .runtime_dir = std::move(runtime_dir),
                    .cache_home = "/home/u/.cache"};
}

TEST(ChoosePathsTest, EachLayoutGetsItsFolders) {
  PathChoice build_folder{.program_dir = "/src/build",
                          .data_dir = "/src/build",
                          .program_dir_writable = true,
                          .base_dir_given = {},
                          .config_home = "/home/u/.config",
                          .runtime_dir = "/run/user/1000",
                          .cache_home = "/home/u/.cache"};
  PathChoice read_only_copy = build_folder;  // pages beside it, but the user may not write
  read_only_copy.program_dir_writable = false;
  PathChoice installed_by_root = installed("/run/user/0");  // root may write to /usr/bin
  installed_by_root.program_dir_writable = true;
  PathChoice given = installed("/run/user/1000");
  given.base_dir_given = "/var/lib/docextract";
  PathChoice given_in_build = build_folder;
  given_in_build.base_dir_given = "/tmp/data";

  struct Case {
    const char* name;
    PathChoice choice;
    path settings, uploads, web;
    bool per_user;
  };
  const Case cases[] = {
      {"build folder", build_folder, "/src/build/ai_settings.json", "/src/build/uploads",
       "/src/build/web", false},
      {"read-only copy", read_only_copy, "/home/u/.config/docextract/ai_settings.json",
       "/run/user/1000/docextract/uploads", "/src/build/web", true},
      {"installed", installed("/run/user/1000"), "/home/u/.config/docextract/ai_settings.json",
       "/run/user/1000/docextract/uploads", "/usr/share/docextract/web", true},
      {"installed, no runtime folder", installed({}), "/home/u/.config/docextract/ai_settings.json",
       "/home/u/.cache/docextract/uploads", "/usr/share/docextract/web", true},
      {"installed, run by root", installed_by_root, "/home/u/.config/docextract/ai_settings.json",
       "/run/user/0/docextract/uploads", "/usr/share/docextract/web", true},
      {"--base-dir, installed", given, "/var/lib/docextract/ai_settings.json",
       "/var/lib/docextract/uploads", "/usr/share/docextract/web", false},
      {"--base-dir, build folder", given_in_build, "/tmp/data/ai_settings.json",
       "/tmp/data/uploads", "/src/build/web", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Paths paths = choose_paths(c.choice);
    EXPECT_EQ(paths.settings_path, c.settings);
    EXPECT_EQ(paths.base_dir, c.settings.parent_path());
    EXPECT_EQ(paths.upload_dir, c.uploads);
    EXPECT_EQ(paths.web_dir, c.web);
    EXPECT_EQ(paths.per_user, c.per_user);
  }
}

}  // namespace
}  // namespace docextract::app
