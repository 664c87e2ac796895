/*
 * Checks how settings are loaded and saved, using a temporary file and a private keyring entry. A
 * load lays the file's members over the defaults and then prefers the keyring's key to the file's;
 * a save sends a text key to the keyring and writes the rest to the file. A second group covers a
 * machine with no session bus: one test starts this same binary again with a reduced environment,
 * and the child's cases run only when they find the directory variable which that test sets.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/bridge.h"
#include "keyring_test_support.h"
#include "spawned_program.h"
#include "support/temp_dir.h"

namespace docextract::app {
namespace {

using testing::read_file;
using testing::TempDir;
using testing_support::private_store_id;

// Starts from a copy of the defaults, so a case lists only what differs. A name the defaults lack
// is added: {"theme", ...} gives an object of eight members.
Json defaults_with(std::initializer_list<std::pair<const char*, Json>> changes) {
  Json expected = service::default_settings();
  for (const auto& [key, value] : changes) expected[key] = value;
  return expected;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir / "ai_settings.json";
  CredentialStore store{private_store_id()};

  // Runs after a failed assertion as well, so no key is left behind in the keyring.
  void TearDown() override { store.remove(); }
};

TEST_F(SettingsStoreTest, DefaultsAreTheSevenMembers) {
  // Comparing the text, not the objects, also fixes the order of the members and the type of the
  // numbers: a timeout of 120.0 would print differently.
  EXPECT_EQ(service::default_settings().dump(),
            R"({"ai_provider":"openai","ai_api_key":"","ai_model":"gpt-4o","ai_endpoint":"",)"
            R"("ai_endpoint_lmstudio":"http://127.0.0.1:1234/v1","ai_endpoint_llama":"",)"
            R"("timeout":120})");
}

struct LoadCase {
  const char* name;
  // An absent file and an empty one are separate cases, which a plain string could not tell apart.
  std::optional<std::string> file;  // nothing: no file at all
  Json expected;
};

TEST_F(SettingsStoreTest, LoadOverlaysTheFileOnTheDefaults) {
  // Two rules are at work. A file that can't be read as a JSON object counts as a whole as
  // missing, even when a good object follows a byte-order mark. A file that can be read replaces
  // defaults member by member without a type check, so null replaces the provider and doesn't
  // restore its default.
  const std::vector<LoadCase> cases = {
      {"missing file", std::nullopt, service::default_settings()},
      {"only the provider", R"({"ai_provider": "llama"})",
       defaults_with({{"ai_provider", "llama"}})},
      {"a JSON array", "[1, 2]", service::default_settings()},
      {"a JSON string", "\"openai\"", service::default_settings()},
      {"text that is not JSON", "ai_provider=llama", service::default_settings()},
      {"empty file", "", service::default_settings()},
      {"byte-order mark", "\xEF\xBB\xBF{\"ai_provider\": \"llama\"}", service::default_settings()},
      {"invalid UTF-8", "{\"ai_model\": \"a\xff\"}", service::default_settings()},
      {"extra member kept", R"({"theme": {"dark": true}})",
       defaults_with({{"theme", Json{{"dark", true}}}})},
      {"values not validated: timeout as text", R"({"timeout": "90"})",
       defaults_with({{"timeout", "90"}})},
      {"values not validated: provider null", R"({"ai_provider": null, "ai_model": 5})",
       defaults_with({{"ai_provider", nullptr}, {"ai_model", 5}})},
      {"old file with the key in it", R"({"ai_api_key": "sk-old"})",
       defaults_with({{"ai_api_key", "sk-old"}})},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so that a case without a file really has none. Removing a
    // file that isn't there is no error.
    std::filesystem::remove(path);
    if (c.file) testing::write_file(path, *c.file);
    EXPECT_EQ(load_settings(path, store), c.expected) << c.name;
  }
}

TEST_F(SettingsStoreTest, AnEditThatKeepsTheSizeAndTheModificationTimeIsStillRead) {
  testing::write_file(path, R"({"ai_model": "model-a"})");
  // This first load matters: it gives a reading of the old contents the chance to be reused
  // wrongly after the edit.
  EXPECT_EQ(load_settings(path, store)["ai_model"], "model-a");
  const auto written = std::filesystem::last_write_time(path);
  {
    // Opening for both reading and writing keeps the contents; opening for writing alone would
    // empty the file.
    std::ofstream in_place(path, std::ios::in | std::ios::out | std::ios::binary);
    // The text before the letter is 20 bytes long, so the write lands on the "a" of "model-a" and
    // the size stays the same.
    in_place.seekp(std::string(R"({"ai_model": "model-)").size());
    in_place << 'b';
  }
  // The stream has been closed by the end of its block, so its write can't change the time again
  // after it is put back.
  std::filesystem::last_write_time(path, written);
  EXPECT_EQ(load_settings(path, store)["ai_model"], "model-b");
  EXPECT_EQ(load_api_token(path), "");
}

TEST_F(SettingsStoreTest, SaveWritesTheMapUnchangedAndLoadRestoresTheDefaults) {
  save_settings_to_file(path, Json{{"ai_provider", "lmstudio"}, {"ai_model", "qwen"}}, store);
  // The exact text shows that members keep the order they were given in, that defaults aren't
  // filled in and that no newline ends the file.
  EXPECT_EQ(read_file(path), "{\n  \"ai_provider\": \"lmstudio\",\n  \"ai_model\": \"qwen\"\n}");
  EXPECT_EQ(load_settings(path, store),
            defaults_with({{"ai_provider", "lmstudio"}, {"ai_model", "qwen"}}));
}

TEST_F(SettingsStoreTest, SaveKeepsUnknownMembersAndNonAsciiAsIs) {
  const Json data = {{"ai_model", "модель"}, {"extra", Json::array()}, {"timeout", "много"}};
  save_settings_to_file(path, data, store);
  EXPECT_EQ(read_file(path),
            "{\n  \"ai_model\": \"модель\",\n  \"extra\": [],\n  \"timeout\": \"много\"\n}");
}

TEST_F(SettingsStoreTest, KeyGoesToTheStoreNeverIntoTheFile) {
  Json data = service::default_settings();
  data["ai_api_key"] = "sk-secret-123";
  save_settings_to_file(path, data, store);
  EXPECT_EQ(read_file(path).find("ai_api_key"), std::string::npos);
  EXPECT_EQ(read_file(path).find("sk-secret-123"), std::string::npos);
  EXPECT_EQ(store.lookup(), "sk-secret-123");
  // The load puts the key back from the keyring, so the caller gets the same map although the file
  // holds only part of it.
  EXPECT_EQ(load_settings(path, store), data);
}

TEST_F(SettingsStoreTest, KeyOfAnOldFileMovesToTheStoreOnTheNextSave) {
  testing::write_file(path, R"({"ai_provider": "gigachat", "ai_api_key": "old-key"})");
  const Json loaded = load_settings(path, store);
  EXPECT_EQ(loaded["ai_api_key"], "old-key");
  // Saving just what was loaded is enough to move the key, so an old file needs no separate
  // conversion step.
  save_settings_to_file(path, loaded, store);
  EXPECT_EQ(read_file(path).find("old-key"), std::string::npos);
  EXPECT_EQ(store.lookup(), "old-key");
  EXPECT_EQ(load_settings(path, store)["ai_api_key"], "old-key");
}

TEST_F(SettingsStoreTest, StoredKeyWinsOverTheFile) {
  testing::write_file(path, R"({"ai_api_key": "from-file"})");
  store.store("from-store");
  EXPECT_EQ(load_settings(path, store)["ai_api_key"], "from-store");
}

TEST_F(SettingsStoreTest, MapWithoutTheKeyOrWithAnEmptyOneRemovesItFromTheStore) {
  for (const Json& data :
       {Json{{"ai_provider", "llama"}}, Json{{"ai_provider", "llama"}, {"ai_api_key", ""}}}) {
    // Stored anew for each map, because the save before it has removed the key.
    store.store("sk-to-forget");
    save_settings_to_file(path, data, store);
    EXPECT_EQ(store.lookup(), std::nullopt) << data.dump();
    EXPECT_EQ(read_file(path), "{\n  \"ai_provider\": \"llama\"\n}");
    EXPECT_EQ(load_settings(path, store)["ai_api_key"], "");
  }
}

TEST_F(SettingsStoreTest, NonTextKeyStaysInTheFileUnchanged) {
  store.store("sk-to-forget");
  // The keyring holds text only. A number counts as no key there, which removes the stored one,
  // and stays an ordinary member of the file.
  save_settings_to_file(path, Json{{"ai_api_key", 42}}, store);
  EXPECT_EQ(store.lookup(), std::nullopt);
  EXPECT_EQ(load_settings(path, store)["ai_api_key"], 42);
}

TEST_F(SettingsStoreTest, FailedFileWriteReachesTheCaller) {
  // The save doesn't create the missing parent folder.
  EXPECT_THROW(save_settings_to_file(dir / "missing" / "ai_settings.json",
                                     Json{{"ai_provider", "llama"}}, store),
               std::runtime_error);
}

// Without a session bus the credential store cannot be reached. These cases run in a child
// process started without one (a process keeps the bus connection it once made); outside
// that child they skip.
TEST(NoSessionBusTest, ChildCasesPass) {
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  // /proc/self/exe is this test binary, so the child has the same cases and the filter picks the
  // ones meant for it. XDG_RUNTIME_DIR is dropped and then added again, pointing at the empty
  // temporary directory, where no bus socket can be found.
  testing_support::SpawnedProgram child(
      "/proc/self/exe", {"--gtest_filter=NoSessionBusChild.*"},
      testing_support::environment_without(
          {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"},
          {"XDG_RUNTIME_DIR=" + dir.path().string(),
           "DOCEXTRACT_TEST_NO_BUS_DIR=" + dir.path().string()}));
  const std::optional<int> status = child.wait(std::chrono::seconds(60));
  ASSERT_EQ(status, 0) << child.out() << child.err();
  // Skipped cases also end with status 0 but aren't counted as passed, so this catches a child
  // that ran nothing. The number must follow the number of NoSessionBusChild cases.
  EXPECT_NE(child.out().find("[  PASSED  ] 4 tests"), std::string::npos) << child.out();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15))
      << "a missing bus must make calls fail, not hang";
}

class NoSessionBusChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("DOCEXTRACT_TEST_NO_BUS_DIR");
    // Skipping in SetUp keeps the test body from running, so an ordinary run never touches the
    // real keyring.
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of NoSessionBusTest";
    path = std::filesystem::path(dir) / "ai_settings.json";
  }
  std::filesystem::path path;
};

TEST_F(NoSessionBusChild, StoreCallsFailWithRussianMessageWithoutTheSecret) {
  const CredentialStore store;  // the program's own entry
  // A plain lookup throws, so that a store out of reach can't be mistaken for one without a key.
  EXPECT_THROW(store.lookup(), CredentialStoreError);
  // Once the failure is known, the requests' form answers nothing, again and again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.lookup_for_or_nothing("state"), std::nullopt);
  try {
    store.store("sk-very-secret-value");
    FAIL() << "storing without a session bus must fail";
  } catch (const CredentialStoreError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("Не удалось сохранить API-ключ"), std::string::npos) << message;
    EXPECT_EQ(message.find("sk-very-secret-value"), std::string::npos) << message;
  }
}

TEST_F(NoSessionBusChild, LoadLeavesTheFileValueAndAKeyedSaveFails) {
  testing::write_file(path, R"({"ai_api_key": "file-key", "ai_model": "m"})");
  // The unreachable keyring doesn't make the load fail; the key in the file is used.
  EXPECT_EQ(load_settings(path)["ai_api_key"], "file-key");
  try {
    save_settings_to_file(path, Json{{"ai_api_key", "sk-new-secret"}});
    FAIL() << "a keyed save without a credential store must fail";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("Не удалось сохранить API-ключ"), std::string::npos) << message;
    EXPECT_EQ(message.find("sk-new-secret"), std::string::npos) << message;
  }
  // The new key was stored nowhere, so rewriting the file here would have lost the old one too.
  EXPECT_EQ(read_file(path), R"({"ai_api_key": "file-key", "ai_model": "m"})")
      << "a failed save leaves the file alone";
}

// The window's save says in Russian what is missing and what to do, with the kind "keyring";
// libsecret's own (English) words stay out of the message.
TEST_F(NoSessionBusChild, WindowSaveNamesTheMissingPasswordStore) {
  // The child's cases share one directory, and a settings file left by another case would break
  // the last check here, hence a folder of its own.
  const std::filesystem::path base = path.parent_path() / "window";
  std::filesystem::create_directory(base);
  BridgeContext context;
  context.paths = Paths::under(base);
  const Json result = py_save_settings(
      context, {{"data", {{"ai_provider", "openai"}, {"ai_api_key", "sk-typed"}}}});
  // The bridge reports the failure in its answer and doesn't throw, so the page can choose its
  // text by the kind.
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["kind"], "keyring");
  EXPECT_EQ(result["error"],
            "Хранилище паролей недоступно: войдите в сеанс рабочего стола или запустите "
            "gnome-keyring");
  EXPECT_EQ(result["detail"].get<std::string>().find("sk-typed"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(context.paths.settings_path));
}

TEST_F(NoSessionBusChild, KeylessSaveStillWorks) {
  // A local provider needs no key: it can be saved on a machine without a credential store.
  EXPECT_NO_THROW(
      save_settings_to_file(path, Json{{"ai_provider", "lmstudio"}, {"ai_api_key", ""}}));
  // With no key to keep, a keyring that can't be reached must not stop the save, and the empty key
  // isn't written either.
  EXPECT_EQ(read_file(path), "{\n  \"ai_provider\": \"lmstudio\"\n}");
  EXPECT_EQ(load_settings(path), defaults_with({{"ai_provider", "lmstudio"}}));
}

}  // namespace
}  // namespace docextract::app
