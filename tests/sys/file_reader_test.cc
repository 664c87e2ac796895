#include "sys/file_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"
#include "sys/file_io.h"

namespace docextract::sys {
namespace {

using testing::TempDir;

TEST(FileReaderTest, ReadsAnyRangeAndLessOnlyAtTheEnd) {
  TempDir dir;
  const std::string bytes("0123456789\0\xff", 12);
  const FileReader file(dir.write("photo.jpg", bytes).string());
  EXPECT_EQ(file.size(), bytes.size());
  char out[16] = {};
  EXPECT_EQ(file.read_at(3, out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "3456");
  EXPECT_EQ(file.read_at(8, out, 16), 4u);
  EXPECT_EQ(std::string(out, 4), bytes.substr(8));
  EXPECT_EQ(file.read_at(12, out, 1), 0u);
  EXPECT_EQ(file.read_at(1000, out, 1), 0u);
}

TEST(FileReaderTest, FilesThatCannotBeReadGiveTheirReason) {
  TempDir dir;
  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c :
       {Case{(dir / "missing.jpg").string(), ENOENT}, Case{dir.path().string(), EISDIR}}) {
    SCOPED_TRACE(c.path);
    try {
      FileReader file(c.path);
      FAIL() << "opened";
    } catch (const FileReadError& error) {
      EXPECT_EQ(error.error(), c.error);
      EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace docextract::sys
