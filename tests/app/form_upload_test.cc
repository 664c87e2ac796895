// Which part of a form becomes the stored document, and what a store failure leaves.
#include "app/form_upload.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace docextract::app {
namespace {

struct Piece {
  const char* key;
  const char* filename;
  std::uint64_t offset;
  const char* data;
};

class FormUploadTest : public ::testing::Test {
 protected:
  UploadStore store = [this](std::string_view name) {
    return std::make_unique<StoredUpload>(dir.path() / ("copy_" + std::string(name)));
  };
  testing::TempDir dir;

  static void feed(FormUpload& form, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) form.take(p.key, p.filename, p.offset, p.data);
  }
};

TEST_F(FormUploadTest, FirstFilePartWithAFileNameIsStored) {
  struct Case {
    const char* label;
    std::vector<Piece> pieces;
    const char* stored;  // nullptr: nothing stored
  };
  const std::vector<Case> cases = {
      {"pieces of one part", {{"file", "a.txt", 0, "ab"}, {"file", "a.txt", 2, "cd"}}, "abcd"},
      {"empty piece before the first bytes",
       {{"file", "a.txt", 0, ""}, {"file", "a.txt", 0, "abc"}},
       "abc"},
      {"second file part ignored",
       {{"file", "a.txt", 0, "first"}, {"file", "b.txt", 0, "second"}},
       "first"},
      {"same name twice, second ignored",
       {{"file", "a.txt", 0, "first"}, {"file", "a.txt", 0, "second"}},
       "first"},
      {"a field called file without a file name does not count",
       {{"file", "", 0, "field"}, {"file", "a.txt", 0, "document"}},
       "document"},
      {"other fields only", {{"document", "a.txt", 0, "x"}, {"note", "", 0, "y"}}, nullptr},
      {"empty file part", {{"file", "a.txt", 0, ""}}, ""},
  };
  for (const Case& c : cases) {
    FormUpload form("file", store);
    feed(form, c.pieces);
    if (c.stored == nullptr) {
      EXPECT_EQ(form.upload(), nullptr) << c.label;
      continue;
    }
    ASSERT_NE(form.upload(), nullptr) << c.label;
    EXPECT_EQ(testing::read_file(form.upload()->path()), c.stored) << c.label;
    const auto path = form.upload()->path();
    form.drop();
    EXPECT_FALSE(std::filesystem::exists(path)) << c.label;
  }
}

TEST_F(FormUploadTest, StoreFailureIsKeptAsTheError) {
  FormUpload form("file", [](std::string_view) -> std::unique_ptr<StoredUpload> {
    throw std::runtime_error("Не удалось сохранить полученный файл");
  });
  feed(form, {{"file", "a.txt", 0, "ab"}, {"file", "a.txt", 2, "cd"}});
  EXPECT_EQ(form.upload(), nullptr);
  EXPECT_EQ(form.error(), "Не удалось сохранить полученный файл");
  EXPECT_EQ(form.client_name(), "a.txt");
}

}  // namespace
}  // namespace docextract::app
