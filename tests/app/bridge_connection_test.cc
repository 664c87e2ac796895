// py_check_connection and the kinds the window's operations put into failure records.
#include <gtest/gtest.h>

#include <string>

#include "app/bridge.h"
#include "app/credential_store.h"
#include "bridge_fixture.h"
#include "keyring_test_support.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace docextract::testing {
namespace {

using app::py_check_connection;

ScriptedReply reply_with(int status, std::string body) {
  ScriptedReply scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  return scripted;
}

const char* const kModels = R"({"data": [{"id": "qwen2.5-7b"}, {"id": "llava-1.6"}]})";

std::string closed_port_url() {
  FakeHttpServer server;
  return server.url();
}

TEST(CheckConnectionTest, UsesTheFormsValuesAndSavesNothing) {
  BridgeFixture fixture;
  fixture.use_provider(FakeHttpServer());  // saved: LM Studio at a port nobody listens on
  const std::string saved = read_file(fixture.context.paths.settings_path);
  FakeHttpServer llama;
  llama.script({reply_with(200, kModels)});

  const Json result = py_check_connection(
      fixture.context,
      {{"data", {{"ai_provider", "llama"}, {"ai_endpoint_llama", llama.url()}, {"timeout", 30}}}});

  EXPECT_EQ(result, (Json{{"success", true}, {"models", {"qwen2.5-7b", "llava-1.6"}}}));
  ASSERT_EQ(llama.request_count(), 1u);
  EXPECT_EQ(llama.requests()[0].path, "/v1/models");
  EXPECT_EQ(read_file(fixture.context.paths.settings_path), saved);
}

// The page leaves an untouched key out of the form: the stored one is used.
TEST(CheckConnectionTest, KeyLeftOutOfTheFormIsTheStoredOne) {
  BridgeFixture fixture;
  fixture.context.credentials = app::testing_support::private_store_id();
  const app::CredentialStore store(fixture.context.credentials);
  store.store("sk-stored");
  FakeHttpServer service;
  service.script({reply_with(200, kModels)});
  const Json form = {{"ai_provider", "openai"}, {"ai_endpoint", service.url() + "/v1"}};

  Json typed = form;
  typed["ai_api_key"] = "sk-typed";
  EXPECT_EQ(py_check_connection(fixture.context, {{"data", form}})["success"], true);
  EXPECT_EQ(py_check_connection(fixture.context, {{"data", typed}})["success"], true);
  store.remove();

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-stored");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer sk-typed");
}

TEST(CheckConnectionTest, FailuresCarryTheirKind) {
  BridgeFixture fixture;
  const std::string closed = closed_port_url();
  const Json refused = py_check_connection(
      fixture.context,
      {{"data", {{"ai_provider", "lmstudio"}, {"ai_endpoint_lmstudio", closed + "/v1"}}}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["kind"], "connect");
  EXPECT_EQ(refused["error"].get<std::string>().rfind(
                "Не удалось подключиться к серверу модели " + closed + "/v1 (", 0),
            0u)
      << refused;

  for (const Json& args : {Json::object(), Json{{"data", "lmstudio"}}}) {
    const Json result = py_check_connection(fixture.context, args);
    EXPECT_EQ(result["success"], false) << args;
    EXPECT_EQ(result["kind"], "other") << args;
  }
}

TEST(CheckConnectionTest, IsFoundByItsPageName) {
  EXPECT_EQ(app::find_bridge_operation("py_check_connection"), &py_check_connection);
}

// A document failure names what failed; the page turns the kind into the next step.
TEST(ProcessKindTest, FailureRecordsNameWhatFailed) {
  BridgeFixture fixture;
  FakeHttpServer provider;
  provider.script({reply_with(401, R"({"error": {"message": "Incorrect API key"}})")});
  fixture.use_provider(provider);
  const auto process = [&](const std::string& base64, const std::string& name) {
    return app::py_process_base64(
        fixture.context, {{"base64_data", base64}, {"file_name", name}, {"doc_type", "company"}});
  };

  EXPECT_EQ(process(text::base64_encode("ИНН 1"), "a.txt")["kind"], "auth");
  EXPECT_EQ(process(text::base64_encode("x"), "a.exe")["kind"], "document");
  EXPECT_EQ(process("SU5OMQ", "a.txt")["kind"], "document");
  EXPECT_TRUE(fixture.uploads_left().empty());
}

}  // namespace
}  // namespace docextract::testing
