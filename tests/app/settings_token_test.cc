// The API's access token in the settings file belongs to the administrator: the window never
// sees it (load_settings leaves it out) and its saves keep it.
#include <gtest/gtest.h>

#include "app/settings_store.h"
#include "keyring_test_support.h"
#include "support/temp_dir.h"

namespace docextract::app::token_testing {
namespace {

using testing::TempDir;
using testing_support::private_store_id;

class SettingsTokenTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir / "ai_settings.json";
  CredentialStore store{private_store_id()};

  // Saves here may touch the keyring, so the private entry is removed even after a failed check.
  void TearDown() override { store.remove(); }
};

TEST_F(SettingsTokenTest, TokenIsHiddenFromTheWindowAndKeptByItsSaves) {
  testing::write_file(path, R"({"ai_provider": "llama", "api_token": "t-admin", "x": 1})");
  EXPECT_EQ(load_api_token(path), "t-admin");
  const Json loaded = load_settings(path, store);
  // The token is readable only through load_api_token, so a map made for the window can't give it
  // away.
  EXPECT_FALSE(loaded.contains("api_token")) << loaded.dump();
  EXPECT_EQ(loaded["x"], 1) << "other extra members stay";

  // This map has no token, just like one that came from load_settings. The save must carry the
  // token over from the existing file, or each save from the window would erase it.
  save_settings_to_file(path, Json{{"ai_provider", "lmstudio"}}, store);
  EXPECT_EQ(load_api_token(path), "t-admin");
  EXPECT_EQ(load_settings(path, store)["ai_provider"], "lmstudio");

  save_settings_to_file(path, Json{{"ai_provider", "lmstudio"}, {"api_token", "t-new"}}, store);
  EXPECT_EQ(load_api_token(path), "t-new") << "a token given with the map is written";
}

TEST_F(SettingsTokenTest, NoUsableTokenReadsAsNone) {
  EXPECT_EQ(load_api_token(path), "") << "no file";
  // A token of the wrong type, an empty one, a list and text that isn't JSON all give "", the same
  // answer as no file, and none of them throws.
  for (const char* file : {R"({"api_token": 42})", R"({"api_token": ""})", "[1]", "not json"}) {
    testing::write_file(path, file);
    EXPECT_EQ(load_api_token(path), "") << file;
  }
}

}  // namespace
}  // namespace docextract::app::token_testing
