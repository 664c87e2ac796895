#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"
#include "sys/file_io.h"
#include "sys/private_file.h"
#include "sys/program_search.h"
#include "sys/user_dirs.h"

namespace docextract::testing {
namespace {

TEST(FileIoTest, ReadsWholeFilesAndNamesWhatFailed) {
  TempDir dir;
  const std::string big(3 * 65536 + 17, 'x');
  EXPECT_EQ(sys::read_whole_file(dir.write("big.bin", big).string()), big);
  EXPECT_EQ(sys::read_whole_file(dir.write("empty", "").string()), "");

  struct Case {
    std::filesystem::path path;
    int error;
  };
  const Case cases[] = {{dir / "missing", ENOENT}, {dir.path(), EISDIR}};
  for (const Case& c : cases) {
    try {
      sys::read_whole_file(c.path.string());
      FAIL() << c.path;
    } catch (const sys::FileReadError& e) {
      EXPECT_EQ(e.error(), c.error);
      EXPECT_EQ(std::string(e.what()).rfind("Не удалось прочитать файл " + c.path.string(), 0), 0u)
          << e.what();
    }
  }
}

TEST(FileIoTest, ReadsFilesWithinALimitOnly) {
  TempDir dir;
  const std::string text(1000, 't');
  const std::string path = dir.write("a.txt", text).string();
  EXPECT_EQ(sys::read_file_within(path, 1000), text);
  EXPECT_EQ(sys::read_file_within(path, 999), std::nullopt);
  EXPECT_EQ(sys::read_file_within(dir.write("empty", "").string(), 0), "");
  // A file whose size says nothing of its length is read only up to one byte past the limit.
  EXPECT_EQ(sys::read_file_within("/dev/zero", 100'000), std::nullopt);
  EXPECT_THROW(sys::read_file_within((dir / "missing").string(), 10), sys::FileReadError);
}

// What a clean-up in another process sees of a held file: locked while it lives, gone after.
TEST(HeldFileTest, IsLockedWhileItLivesAndGoneAfter) {
  TempDir dir;
  const auto path = dir / "held.bin";
  auto lockable_elsewhere = [&] {
    // A separate open file description, as another process would have.
    sys::Fd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
  };
  {
    sys::HeldFile file;
    ASSERT_EQ(file.create(path, 0600), 0);
    ASSERT_EQ(file.append("abc"), 0);
    ASSERT_EQ(file.append("def"), 0);
    EXPECT_EQ(sys::read_whole_file(path.string()), "abcdef");
    EXPECT_FALSE(lockable_elsewhere());
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    sys::HeldFile second;
    EXPECT_EQ(second.create(path, 0600), EEXIST);
    EXPECT_TRUE(std::filesystem::exists(path));  // the failed create left the first alone
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // Without its name the file is still open until the end.
  sys::HeldFile file;
  ASSERT_EQ(file.create(path, 0600), 0);
  ASSERT_EQ(file.append("abc"), 0);
  file.remove_name();
  EXPECT_FALSE(std::filesystem::exists(path));
  char bytes[3] = {};
  EXPECT_EQ(::pread(file.fd(), bytes, 3, 0), 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  file.remove();
  EXPECT_EQ(file.fd(), -1);
}

TEST(PrivateFileTest, CreatesOwnerOnlyFilesAndRemovesThem) {
  TempDir dir;
  const auto path = dir / "page.png";
  {
    sys::RemovedOnExit owner;
    ASSERT_EQ(sys::create_file_with(path, "png", 0600, owner), 0);
    EXPECT_EQ(owner.path(), path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(path), "png");

    sys::RemovedOnExit second;
    EXPECT_EQ(sys::create_file_with(path, "other", 0600, second), EEXIST) << "never overwrites";
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(read_file(path), "png");

    sys::RemovedOnExit moved = std::move(owner);
    EXPECT_TRUE(owner.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  sys::RemovedOnExit nowhere;
  EXPECT_EQ(sys::create_file_with(dir / "no" / "such" / "x", "x", 0600, nowhere), ENOENT);
}

TEST(ProgramSearchTest, EmptyEntriesFollowTheChosenRule) {
  TempDir dir, cwd;
  const auto program = dir.write("tool", "#!/bin/sh\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto local = cwd.write("tool", "#!/bin/sh\n");
  std::filesystem::permissions(local, std::filesystem::perms::owner_all);
  const auto not_executable = dir.write("plain", "x");

  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  const std::string search = ":" + dir.path().string();
  EXPECT_EQ(sys::find_program("tool", search, sys::EmptyPathEntry::current_folder),
            std::filesystem::path("./tool"));
  EXPECT_EQ(sys::find_program("tool", search, sys::EmptyPathEntry::skipped), program);
  EXPECT_EQ(sys::find_program("plain", dir.path().string(), sys::EmptyPathEntry::skipped),
            std::nullopt);
  EXPECT_EQ(sys::find_program(program.string(), "", sys::EmptyPathEntry::skipped), program);
  EXPECT_EQ(sys::find_program("", search, sys::EmptyPathEntry::current_folder), std::nullopt);
  std::filesystem::current_path(previous);
}

TEST(UserDirsTest, HomeComesFromTheEnvironmentFirst) {
  const char* saved = std::getenv("HOME");
  ::setenv("HOME", "/home/тест", 1);
  EXPECT_EQ(sys::user_home_dir(), std::filesystem::path("/home/тест"));
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(sys::user_home_dir().empty()) << "the password database knows this user";
  if (saved) ::setenv("HOME", saved, 1);
  EXPECT_TRUE(std::filesystem::exists(sys::executable_dir() / "test_sys"));
}

}  // namespace
}  // namespace docextract::testing
