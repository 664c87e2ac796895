// The user's folders from the XDG variables, the program's own files in a build folder or in
// an installed layout, and whether a folder may be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "sys/user_dirs.h"

namespace docextract::testing {
namespace {

using std::filesystem::path;

// Sets or unsets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(XdgFoldersTest, AbsoluteVariablesWinAndOthersFallBackToHome) {
  struct Case {
    std::optional<std::string> value;
    path config, cache;
  };
  const Case cases[] = {
      {std::nullopt, "/home/u/.config", "/home/u/.cache"},
      {"", "/home/u/.config", "/home/u/.cache"},
      {"relative/dir", "/home/u/.config", "/home/u/.cache"},  // the XDG rule: ignored
      {"/srv/u/", "/srv/u", "/srv/u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedVariable config("XDG_CONFIG_HOME", c.value);
    ScopedVariable cache("XDG_CACHE_HOME", c.value);
    EXPECT_EQ(sys::xdg_config_home("/home/u"), c.config);
    EXPECT_EQ(sys::xdg_cache_home("/home/u"), c.cache);
  }
  ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(sys::xdg_config_home(""), path()) << "no home, no variable: nothing to offer";
}

TEST(XdgFoldersTest, RuntimeFolderOnlyWhenItExistsAndIsPrivate) {
  TempDir dir;
  const path own = dir / "own";
  const path shared = dir / "shared";
  std::filesystem::create_directory(own);
  std::filesystem::create_directory(shared);
  ::chmod(own.c_str(), 0700);
  ::chmod(shared.c_str(), 0755);
  dir.write("file", "");

  struct Case {
    std::optional<std::string> value;
    path expected;
  };
  const Case cases[] = {
      {own.string(), own},
      {std::nullopt, {}},
      {"relative", {}},
      {(dir / "missing").string(), {}},
      {(dir / "file").string(), {}},
      {shared.string(), {}},  // others may look in: not a runtime folder to trust
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedVariable runtime("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(sys::xdg_runtime_dir(), c.expected);
  }
}

TEST(ProgramDataDirTest, BesideTheProgramOrInTheInstalledShareFolder) {
  TempDir dir;
  // A build folder: the pages beside the program.
  std::filesystem::create_directories(dir / "build/web");
  EXPECT_EQ(sys::program_data_dir(dir / "build"), dir / "build");
  // Installed: <prefix>/bin and <prefix>/share/docextract.
  std::filesystem::create_directories(dir / "usr/bin");
  std::filesystem::create_directories(dir / "usr/share/docextract/web");
  EXPECT_EQ(sys::program_data_dir(dir / "usr/bin"), dir / "usr/share/docextract");
  // Neither: the program's own folder, where the pages were expected.
  std::filesystem::create_directories(dir / "lonely");
  EXPECT_EQ(sys::program_data_dir(dir / "lonely"), dir / "lonely");
}

TEST(FolderWritableTest, FollowsTheFolderModeForOrdinaryUsers) {
  TempDir dir;
  EXPECT_TRUE(sys::folder_writable(dir.path()));
  EXPECT_FALSE(sys::folder_writable(dir / "missing"));
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  std::filesystem::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0555);
  EXPECT_FALSE(sys::folder_writable(dir / "locked"));
  ::chmod((dir / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace docextract::testing
