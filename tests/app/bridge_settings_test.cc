#include <gtest/gtest.h>

#include "app/bridge.h"
#include "bridge_fixture.h"

namespace docextract::testing {
namespace {

TEST(BridgeSettingsTest, SavedMapComesBackWithUnknownMembersAndDefaults) {
  BridgeFixture fixture;
  const Json saved = {{"ai_provider", "llama"},
                      {"ai_endpoint_llama", "http://10.0.0.5:8080"},
                      {"timeout", 30},
                      {"window_theme", "dark"}};

  EXPECT_EQ(app::py_save_settings(fixture.context, {{"data", saved}}), (Json{{"success", true}}));
  const Json loaded = app::py_get_settings(fixture.context, Json::object());

  EXPECT_EQ(loaded["ai_provider"], "llama");
  EXPECT_EQ(loaded["ai_endpoint_llama"], "http://10.0.0.5:8080");
  EXPECT_EQ(loaded["timeout"], 30);
  EXPECT_EQ(loaded["window_theme"], "dark");
  EXPECT_EQ(loaded["ai_model"], "gpt-4o");  // a default fills the gap
}

TEST(BridgeSettingsTest, FailedSaveComesBackAsRecord) {
  BridgeFixture fixture;
  app::BridgeContext context = fixture.context;
  context.paths.settings_path = fixture.base / "missing" / "ai_settings.json";

  for (const Json& args : {Json{{"data", {{"ai_provider", "openai"}}}}, Json::object()}) {
    const Json result = app::py_save_settings(context, args);
    EXPECT_EQ(result["success"], false) << args;
    EXPECT_TRUE(result["error"].is_string() && !result["error"].get<std::string>().empty());
  }
}

TEST(BridgeSettingsTest, OperationsAreFoundByTheirPageNames) {
  for (const char* name :
       {"py_get_settings", "py_save_settings", "py_process_base64", "py_save_json"}) {
    EXPECT_NE(app::find_bridge_operation(name), nullptr) << name;
  }
  EXPECT_EQ(app::find_bridge_operation("load_settings"), nullptr);
}

}  // namespace
}  // namespace docextract::testing
