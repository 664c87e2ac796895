// The settings file is read within bounds: a huge file, a device or a pipe in its place is
// never read (nor waited on) and is named as unusable; a file that could not be opened for a
// moment is tried again; a save keeps the file to settings.
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/settings_store.h"
#include "keyring_test_support.h"
#include "support/temp_dir.h"

namespace docextract::app::settings_file_testing {
namespace {

using testing::TempDir;
using testing_support::private_store_id;

class SettingsFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir / "ai_settings.json";
};

TEST_F(SettingsFileTest, UnusableFilesAreNamedNotRead) {
  struct Case {
    const char* label;
    void (*make)(const std::filesystem::path& path);
    const char* problem;  // words of SettingsFile::problem
  };
  const Case cases[] = {
      {"100 MB of valid JSON",
       [](const std::filesystem::path& p) {
         std::ofstream out(p);
         out << "{\"ai_model\": \"" << std::string(100 << 20, 'x') << "\"}";
       },
       "больше 1024 КБ"},
      {"/dev/zero",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "не обычный файл"},
      {"a pipe nobody writes",
       [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "не обычный файл"},
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       "не обычный файл"},
      {"a trailing comma",
       [](const std::filesystem::path& p) { testing::write_file(p, R"({"a": 1,})"); },
       "ошибка в записи JSON около байта"},
      {"a list", [](const std::filesystem::path& p) { testing::write_file(p, "[1]"); },
       "не JSON-объект"},
      {"a byte-order mark",
       [](const std::filesystem::path& p) { testing::write_file(p, "\xEF\xBB\xBF{}"); },
       "метка порядка байтов"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    c.make(path);
    const auto started = std::chrono::steady_clock::now();
    const auto file = read_settings_file(path);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.label;
    EXPECT_EQ(file->state, SettingsFile::State::kUnusable) << c.label;
    EXPECT_NE(file->problem.find(c.problem), std::string::npos) << c.label << ": " << file->problem;
    // The window's reading falls back to the defaults, as for a missing file.
    EXPECT_EQ(load_settings(path, CredentialStore(private_store_id()))["ai_model"], "gpt-4o")
        << c.label;
  }
  std::filesystem::remove_all(path);
  EXPECT_EQ(read_settings_file(path)->state, SettingsFile::State::kMissing);
  testing::write_file(path, R"({"ai_provider": "llama"})");
  EXPECT_EQ(read_settings_file(path)->state, SettingsFile::State::kRead);
  EXPECT_EQ(read_settings_file(path)->members["ai_provider"], "llama");
}

// While this process has no descriptor free, the file cannot be opened; that reading is not
// kept for the unchanged file, so the next look reads it (a server would otherwise refuse
// every request until the file changed).
TEST_F(SettingsFileTest, AFileThatCouldNotBeOpenedIsReadAgainAtTheNextLook) {
  struct Case {
    const char* label;
    const char* contents;  // nullptr: no file
    SettingsFile::State after;
  };
  const Case cases[] = {
      {"a file", R"({"ai_provider": "llama"})", SettingsFile::State::kRead},
      {"no file", nullptr, SettingsFile::State::kMissing},
  };
  // Another file read first: the sanitizer's type checks may need a descriptor the first time
  // they meet a type, and none is free while the file is tried.
  testing::write_file(dir / "other.json", "{}");
  ASSERT_EQ(read_settings_file(dir / "other.json")->state, SettingsFile::State::kRead);
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    if (c.contents != nullptr) testing::write_file(path, c.contents);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit none_free = limit;
    none_free.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_free), 0);
    const auto starved = read_settings_file(path);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(starved->state, SettingsFile::State::kUnusable) << c.label;
    EXPECT_NE(starved->problem.find("не читается"), std::string::npos)
        << c.label << ": " << starved->problem;

    const auto again = read_settings_file(path);
    EXPECT_EQ(again->state, c.after) << c.label << ": " << again->problem;
  }
  EXPECT_EQ(read_settings_file(path)->state, SettingsFile::State::kMissing);
}

TEST_F(SettingsFileTest, SavesKeepToSettings) {
  CredentialStore store(private_store_id());
  testing::write_file(path, R"({"ai_provider": "llama", "kept_extra": 1})");
  // Settings of any name are saved, within bounds.
  save_settings_to_file(
      path,
      Json{{"ai_provider", "gigachat"}, {"gigachat_model", "GigaChat-Pro"}, {"kept_extra", 2}},
      store);
  EXPECT_EQ(load_settings(path, store)["gigachat_model"], "GigaChat-Pro");
  EXPECT_EQ(load_settings(path, store)["kept_extra"], 2);

  struct Case {
    const char* label;
    Json data;
    const char* words;
  };
  Json many = Json::object();
  for (int i = 0; i < 65; ++i) many["member_" + std::to_string(i)] = i;
  const Case refused[] = {
      {"too many members", many, "Слишком много настроек"},
      {"a long name", Json{{std::string(65, 'n'), 1}}, "Слишком длинное имя"},
      {"an oversized value", Json{{"ai_model", std::string(100'000, 'x')}}, "слишком длинное"},
  };
  for (const Case& c : refused) {
    try {
      save_settings_to_file(path, c.data, store);
      ADD_FAILURE() << c.label << " was saved";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos)
          << c.label << ": " << error.what();
    }
  }
  EXPECT_EQ(load_settings(path, store)["ai_provider"], "gigachat") << "the file stays as it was";
  store.remove();
}

}  // namespace
}  // namespace docextract::app::settings_file_testing
