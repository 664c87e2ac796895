#include "app/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace docextract::app {
namespace {

using testing::read_file;
using testing::TempDir;

struct WrittenFormCase {
  const char* name;
  Json value;
  std::string expected;
};

TEST(JsonFileTest, WrittenFormByteForByte) {
  const std::vector<WrittenFormCase> cases = {
      {"empty object", Json::object(), "{}"},
      {"empty array", Json::array(), "[]"},
      {"scalar", Json(120), "120"},
      {"members in their own order, two-space indent, no final line break",
       Json{{"b", 1}, {"a", true}}, "{\n  \"b\": 1,\n  \"a\": true\n}"},
      {"nested containers and empty ones inside",
       Json{{"list", Json::array({1, Json::object(), Json::array()})}, {"obj", {{"x", nullptr}}}},
       "{\n  \"list\": [\n    1,\n    {},\n    []\n  ],\n  \"obj\": {\n    \"x\": null\n  }\n}"},
      {"non-ASCII written as itself", Json{{"Фамилия", "Иванов 😀"}},
       "{\n  \"Фамилия\": \"Иванов 😀\"\n}"},
      {"control characters escaped, DEL and slash kept", Json{{"t", "a\tb\n\x01/\x7f\"\\"}},
       "{\n  \"t\": \"a\\tb\\n\\u0001/\x7f\\\"\\\\\"\n}"},
      {"float keeps its fraction", Json{{"timeout", 1.5}}, "{\n  \"timeout\": 1.5\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_written_form(c.value), c.expected) << c.name;
  }
}

TEST(JsonFileTest, InvalidUtf8IsReplacedNotFatal) {
  const Json value = {{"bad", std::string("a\xff"
                                          "b")}};
  EXPECT_EQ(to_written_form(value),
            "{\n  \"bad\": \"a\xEF\xBF\xBD"
            "b\"\n}");
}

TEST(JsonFileTest, WriteReplacesWholeFileAndLeavesNothingBeside) {
  TempDir dir;
  const auto path = dir.write("result.json", std::string(1000, 'x'));
  write_json_file(path, Json{{"a", "б"}});
  EXPECT_EQ(read_file(path), "{\n  \"a\": \"б\"\n}");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file may remain";
}

TEST(JsonFileTest, WriteIntoMissingFolderFailsWithRussianMessage) {
  TempDir dir;
  try {
    write_json_file(dir / "missing" / "a.json", Json::object());
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Не удалось"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace docextract::app
