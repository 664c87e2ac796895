#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bridge.h"
#include "bridge_fixture.h"

namespace docextract::testing {
namespace {

using app::py_save_json;

const Json kResult = Json::parse(R"({"ФИО": "Иванов Иван", "items": [], "has_vat": true})");
// The written form of kResult.
const char* const kWritten =
    "{\n  \"ФИО\": \"Иванов Иван\",\n  \"items\": [],\n  \"has_vat\": true\n}";

struct SaveCase {
  const char* label;
  bool with_downloads;
  std::string filename;
  const char* folder;  // "downloads" or "base"
  const char* name;
};

class SaveJsonTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveJsonTest, WritesWrittenFormUnderLastComponent) {
  const SaveCase& c = GetParam();
  BridgeFixture fixture;
  if (c.with_downloads) std::filesystem::create_directory(fixture.home / "Downloads");

  const Json result = py_save_json(fixture.context, {{"data", kResult}, {"filename", c.filename}});

  const std::filesystem::path folder =
      std::string(c.folder) == "downloads" ? fixture.home / "Downloads" : fixture.base.path();
  const std::filesystem::path expected = folder / c.name;
  ASSERT_EQ(result, (Json{{"success", true}, {"path", expected.string()}}));
  EXPECT_EQ(read_file(expected), kWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveJsonTest,
    ::testing::Values(
        SaveCase{"IntoDownloads", true, "паспорт_passport.json", "downloads",
                 "паспорт_passport.json"},
        SaveCase{"NoDownloadsIntoBase", false, "r.json", "base", "r.json"},
        SaveCase{"DirectoryPartsDropped", true, "../../etc/x/../r.json", "downloads", "r.json"},
        SaveCase{"AbsolutePathDropped", false, "/tmp/elsewhere/r.json", "base", "r.json"},
        SaveCase{"EndingInAnyCase", true, "Итог.JSON", "downloads", "Итог.JSON"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SaveJsonFailureTest, NamesThatAreNoJsonFileGiveFailureAndWriteNothing) {
  // Without a file component, or not ending in ".json" (in any case).
  const std::vector<std::string> names = {
      "",      "dir/",      ".",    "..",    "a/..",    std::string("a\0b", 3),
      "r.txt", "r.json.sh", "json", ".json", "r.jsonx", "r.js on"};
  for (const std::string& filename : names) {
    BridgeFixture fixture;
    std::filesystem::create_directory(fixture.home / "Downloads");

    const Json result = py_save_json(fixture.context, {{"data", kResult}, {"filename", filename}});

    EXPECT_EQ(result["success"], false) << filename;
    EXPECT_TRUE(result["error"].is_string()) << filename;
    EXPECT_TRUE(std::filesystem::is_empty(fixture.home / "Downloads")) << filename;
  }
}

// The program's own files, reached directly (no Downloads folder: results go into the base
// folder) or through links in the Downloads folder, are never replaced.
TEST(SaveJsonFailureTest, NeverReplacesTheProgramsOwnFiles) {
  enum class Route { kBaseFolder, kLinkedFile, kLinkedDownloads };
  struct Case {
    const char* label;
    Route route;
    std::string target;  // relative to the base folder, or absolute
  };
  const std::string executable = std::filesystem::canonical("/proc/self/exe").string();
  const std::vector<Case> cases = {
      {"settings in the base folder", Route::kBaseFolder, "ai_settings.json"},
      {"link to the settings", Route::kLinkedFile, "ai_settings.json"},
      {"link to a page", Route::kLinkedFile, "web/data.json"},
      {"link to the executable", Route::kLinkedFile, executable},
      {"Downloads linked to the pages", Route::kLinkedDownloads, "web"},
  };
  for (const Case& c : cases) {
    BridgeFixture fixture;
    std::filesystem::create_directory(fixture.base / "web");
    write_file(fixture.context.paths.settings_path, "{}");
    write_file(fixture.base / "web" / "data.json", "{}");
    const std::filesystem::path target = std::filesystem::path(c.target).is_absolute()
                                             ? std::filesystem::path(c.target)
                                             : fixture.base / c.target;
    std::string filename = "ai_settings.json";
    if (c.route == Route::kLinkedFile) {
      std::filesystem::create_directory(fixture.home / "Downloads");
      std::filesystem::create_symlink(target, fixture.home / "Downloads" / "r.json");
      filename = "r.json";
    } else if (c.route == Route::kLinkedDownloads) {
      std::filesystem::create_directory_symlink(target, fixture.home / "Downloads");
      filename = "data.json";
    }

    const Json result = py_save_json(fixture.context, {{"data", kResult}, {"filename", filename}});

    EXPECT_EQ(result["success"], false) << c.label << ": " << result;
    EXPECT_TRUE(result["error"].is_string()) << c.label;
    EXPECT_EQ(read_file(fixture.context.paths.settings_path), "{}") << c.label;
    EXPECT_EQ(read_file(fixture.base / "web" / "data.json"), "{}") << c.label;
  }
}

TEST(SaveJsonFailureTest, KeepsAnExistingFileAndNumbersTheNewOne) {
  BridgeFixture fixture;
  std::filesystem::create_directory(fixture.home / "Downloads");
  write_file(fixture.home / "Downloads" / "r.json", std::string(5000, 'x'));

  const Json result =
      py_save_json(fixture.context, {{"data", Json::array()}, {"filename", "r.json"}});

  ASSERT_EQ(result["success"], true) << result;
  EXPECT_EQ(result["path"], (fixture.home / "Downloads" / "r (2).json").string());
  EXPECT_EQ(read_file(fixture.home / "Downloads" / "r.json"), std::string(5000, 'x'));
  EXPECT_EQ(read_file(fixture.home / "Downloads" / "r (2).json"), "[]");
}

TEST(SaveJsonFailureTest, UnwritableFolderAndMissingArgumentsGiveFailureRecords) {
  BridgeFixture fixture;
  // No Downloads in the home folder, and the base folder does not exist.
  app::BridgeContext context = fixture.context;
  context.paths.base_dir = fixture.base / "missing";
  for (const Json& args : {Json{{"data", 1}, {"filename", "r.json"}}, Json{{"data", 1}},
                           Json{{"filename", "r.json"}}}) {
    const Json result = py_save_json(context, args);
    EXPECT_EQ(result["success"], false) << args;
    EXPECT_TRUE(result["error"].is_string()) << args;
  }
}

}  // namespace
}  // namespace docextract::testing
