#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/csv_table.h"
#include "app/result_files.h"
#include "bridge_fixture.h"

namespace docextract::testing {
namespace {

using app::py_export_csv;
using app::py_open_folder;
using app::py_save_json;

const char* const kBom = "\xEF\xBB\xBF";

Json export_rows(BridgeFixture& fixture, const Json& rows, const std::string& filename) {
  return py_export_csv(fixture.context, {{"rows", rows}, {"filename", filename}});
}

TEST(ExportCsvTest, WritesTableForRussianSpreadsheets) {
  BridgeFixture fixture;
  std::filesystem::create_directory(fixture.home / "Downloads");
  const Json rows = Json::parse(R"J([
    ["Наименование", "Кол-во", "Цена", "Счёт с НДС"],
    ["Бумага; А4", 10, 450.5, true],
    ["Шило \"мыло\"", 1, null, false],
    ["=HYPERLINK(\"x\")", -2, "0101", "40702810900000000001"],
    ["две\nстроки", " поля ", "-", "7701234567"],
    ["+7 (900) 123-45-67", "+79001234567", "+1+1", "+"]
  ])J");

  const Json result = export_rows(fixture, rows, "счёт_invoice.csv");

  const std::filesystem::path written = fixture.home / "Downloads" / "счёт_invoice.csv";
  ASSERT_EQ(result, (Json{{"success", true}, {"path", written.string()}}));
  EXPECT_EQ(read_file(written),
            std::string(kBom) +
                "Наименование;Кол-во;Цена;Счёт с НДС\r\n"
                "\"Бумага; А4\";10;450,5;да\r\n"
                "\"Шило \"\"мыло\"\"\";1;;нет\r\n"
                // Digits a spreadsheet would change as a number become a formula giving text.
                "\"'=HYPERLINK(\"\"x\"\")\";-2;\"=\"\"0101\"\"\";"
                "\"=\"\"40702810900000000001\"\"\"\r\n"
                "\"две\nстроки\";\" поля \";\"'-\";7701234567\r\n"
                // Phones are plain quoted text; other cells starting with "+" stay guarded.
                "\"+7 (900) 123-45-67\";\"+79001234567\";\"'+1+1\";\"'+\"\r\n");
}

TEST(ExportCsvTest, RefusesWhatIsNoTableOrNoCsvName) {
  struct Case {
    const char* label;
    Json rows;
    std::string filename;
  };
  const std::vector<Case> cases = {
      {"rows not a list", Json::object(), "a.csv"},
      {"row not a list", Json::parse(R"([["a"], "b"])"), "a.csv"},
      {"too many rows", Json(std::vector<Json>(app::kMaxCsvRows + 1, Json::array())), "a.csv"},
      {"json ending", Json::parse(R"([["a"]])"), "a.json"},
      {"no name", Json::parse(R"([["a"]])"), "dir/"},
  };
  for (const Case& c : cases) {
    BridgeFixture fixture;
    std::filesystem::create_directory(fixture.home / "Downloads");
    const Json result = export_rows(fixture, c.rows, c.filename);
    EXPECT_EQ(result["success"], false) << c.label;
    EXPECT_TRUE(result["error"].is_string()) << c.label;
    EXPECT_TRUE(std::filesystem::is_empty(fixture.home / "Downloads")) << c.label;
  }
  BridgeFixture fixture;
  EXPECT_EQ(py_export_csv(fixture.context, {{"filename", "a.csv"}})["error"],
            "Не передан аргумент rows");
}

// Results go into ~/Downloads, else the desktop's download folder, else the base folder.
TEST(ResultFolderTest, FollowsTheDesktopsDownloadFolder) {
  struct Case {
    const char* label;
    bool with_downloads;
    const char* user_dirs;  // ~/.config/user-dirs.dirs, or null
    const char* made;       // folder created under home, or null
    const char* expected;   // under home; null: the base folder
  };
  const std::vector<Case> cases = {
      {"Downloads first", true, "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", "Загрузки", "Downloads"},
      {"Russian desktop", false,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
       "  XDG_DOWNLOAD_DIR=\"$HOME/Загрузки/\"\n",
       "Загрузки", "Загрузки"},
      {"named but missing", false, "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", nullptr, nullptr},
      {"home itself means none", false, "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "x", nullptr},
      {"unquoted value ignored", false, "XDG_DOWNLOAD_DIR=$HOME/Загрузки\n", "Загрузки", nullptr},
      {"relative value ignored", false, "XDG_DOWNLOAD_DIR=\"Загрузки\"\n", "Загрузки", nullptr},
      {"no file", false, nullptr, "Загрузки", nullptr},
  };
  for (const Case& c : cases) {
    BridgeFixture fixture;
    if (c.with_downloads) std::filesystem::create_directory(fixture.home / "Downloads");
    if (c.made) std::filesystem::create_directory(fixture.home / c.made);
    if (c.user_dirs) {
      std::filesystem::create_directories(fixture.home / ".config");
      write_file(fixture.home / ".config" / "user-dirs.dirs", c.user_dirs);
    }
    const std::filesystem::path expected =
        c.expected ? fixture.home / c.expected : fixture.base.path();
    EXPECT_EQ(app::result_folder(fixture.context), expected) << c.label;
  }

  // An absolute value is taken as it is.
  BridgeFixture fixture;
  TempDir elsewhere;
  std::filesystem::create_directories(fixture.home / ".config");
  write_file(fixture.home / ".config" / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"" + elsewhere.path().string() + "\"\n");
  EXPECT_EQ(app::result_folder(fixture.context), elsewhere.path());
}

TEST(ResultFilesTest, ATakenNameGetsTheNextNumber) {
  BridgeFixture fixture;
  const std::filesystem::path folder = fixture.home / "Загрузки";
  std::filesystem::create_directories(fixture.home / ".config");
  std::filesystem::create_directory(folder);
  write_file(fixture.home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  write_file(folder / "паспорт (3).json", "kept");

  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    const Json result =
        py_save_json(fixture.context, {{"data", Json{{"n", i}}}, {"filename", "паспорт.json"}});
    ASSERT_EQ(result["success"], true) << result.dump();
    paths.push_back(result["path"]);
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{
                (folder / "паспорт.json").string(), (folder / "паспорт (2).json").string(),
                (folder / "паспорт (4).json").string(), (folder / "паспорт (5).json").string()}));
  EXPECT_EQ(read_file(folder / "паспорт.json"), "{\n  \"n\": 0\n}");
  EXPECT_EQ(read_file(folder / "паспорт (3).json"), "kept");
  EXPECT_EQ(read_file(folder / "паспорт (5).json"), "{\n  \"n\": 3\n}");
  // Nothing half-written is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            5);

  // A dangling link under the name is not followed: the result takes the next number.
  std::filesystem::create_symlink(fixture.base.path() / "elsewhere.csv", folder / "t.csv");
  const Json linked = export_rows(fixture, Json::parse(R"([["a"]])"), "t.csv");
  EXPECT_EQ(linked["path"], (folder / "t (2).csv").string());
  EXPECT_FALSE(std::filesystem::exists(fixture.base.path() / "elsewhere.csv"));
}

TEST(ExportCsvTest, OperationsAreFoundByTheirPageNames) {
  EXPECT_EQ(app::find_bridge_operation("py_export_csv"), &py_export_csv);
  EXPECT_EQ(app::find_bridge_operation("py_open_folder"), &py_open_folder);
}

TEST(ResultFilesTest, NumberGoesBeforeTheExtension) {
  EXPECT_EQ(app::numbered_name("a.json", 2), "a (2).json");
  EXPECT_EQ(app::numbered_name("счёт.от.5.csv", 3), "счёт.от.5 (3).csv");
  EXPECT_EQ(app::numbered_name("без_расширения", 2), "без_расширения (2)");
}

// PATH pointed at a folder with a stand-in xdg-open that records its arguments.
class OpenFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", bin_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void opener(const std::string& script) {
    const std::filesystem::path file = bin_.path() / "xdg-open";
    write_file(file, "#!/bin/sh\n" + script);
    ::chmod(file.c_str(), 0755);
  }

  TempDir bin_;
  std::string saved_path_;
};

TEST_F(OpenFolderTest, OpensTheResultFolderWithThatPathAlone) {
  BridgeFixture fixture;
  std::filesystem::create_directory(fixture.home / "Downloads");
  const std::filesystem::path log = bin_.path() / "args";
  opener("for a in \"$@\"; do echo \"[$a]\"; done > '" + log.string() + "'\n");

  const Json result = py_open_folder(fixture.context, {{"path", "/etc; rm -rf ~"}});

  EXPECT_EQ(result, (Json{{"success", true}, {"path", (fixture.home / "Downloads").string()}}));
  EXPECT_EQ(read_file(log), "[" + (fixture.home / "Downloads").string() + "]\n");
}

TEST_F(OpenFolderTest, FailureSaysWhichFolderAndWhy) {
  BridgeFixture fixture;
  Json result = py_open_folder(fixture.context, Json::object());
  EXPECT_EQ(result["success"], false);
  EXPECT_NE(result["error"].get<std::string>().find("xdg-utils"), std::string::npos);

  opener("exit 4\n");
  result = py_open_folder(fixture.context, Json::object());
  EXPECT_EQ(result["success"], false);
  EXPECT_NE(result["error"].get<std::string>().find(fixture.base.path().string()),
            std::string::npos)
      << result.dump();
  EXPECT_NE(result["error"].get<std::string>().find("4"), std::string::npos);
}

}  // namespace
}  // namespace docextract::testing
