// The window learns what the provider warned about; the result record stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "app/bridge.h"
#include "bridge_fixture.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace docextract::testing {
namespace {

constexpr const char* kFileId = "0b7d4c55-8c9d-4e11-9a1e-6a1e2f7b3f6c";

ScriptedReply json_reply(const Json& body) {
  ScriptedReply reply;
  reply.body = body.dump();
  return reply;
}

// A GigaChat on 127.0.0.1 that answers the chat and fails, or not, to delete the upload.
class FakeGigaChat {
 public:
  explicit FakeGigaChat(bool deletes) {
    server.script_path("/api/v2/oauth",
                       {json_reply({{"access_token", "t"}, {"expires_at", 1893456000000}})});
    server.script_path("/api/v1/files", {json_reply({{"id", kFileId}, {"object", "file"}})});
    server.script_path("/api/v1/chat/completions",
                       {chat_completion_reply("{\"inn\": \"7701\"}")});
    ScriptedReply refusal;
    refusal.status = 500;
    refusal.body = "{\"message\":\"сбой\"}";
    server.script_path(std::string("/api/v1/files/") + kFileId + "/delete",
                       {deletes ? json_reply({{"id", kFileId}, {"deleted", true}}) : refusal});
  }

  void serve(BridgeFixture& fixture) const {
    write_file(fixture.context.paths.settings_path,
               R"({"ai_provider": "gigachat", "ai_api_key": "key"})");
    fixture.context.gigachat.oauth_url = server.url() + "/api/v2/oauth";
    fixture.context.gigachat.api_base = server.url() + "/api/v1";
    fixture.context.gigachat.extra_ca_file = fixture_path("tls/ca_a.pem");
  }

  static std::string fixture_path(const char* name) { return testing::fixture(name).string(); }

  FakeHttpServer server{
      TlsFiles{fixture_path("tls/server_a.pem"), fixture_path("tls/server_a.key")}};
};

Json process_scan(const BridgeFixture& fixture) {
  return app::py_process_base64(fixture.context,
                                {{"base64_data", text::base64_encode(picture("scan.jpg"))},
                                 {"file_name", "паспорт.jpg"},
                                 {"doc_type", "company"}});
}

TEST(ProcessBase64Test, UndeletedUploadAddsTheWarningToTheSuccessResult) {
  BridgeFixture fixture;
  const FakeGigaChat gigachat(/*deletes=*/false);
  gigachat.serve(fixture);

  const Json result = process_scan(fixture);

  ASSERT_EQ(result["success"], true) << result;
  EXPECT_EQ(result["data"], (Json{{"inn", "7701"}}));
  ASSERT_TRUE(result.contains("warning")) << result;
  const std::string warning = result["warning"];
  EXPECT_TRUE(warning.starts_with("Предупреждение: GigaChat не удалил")) << warning;
  EXPECT_NE(warning.find(kFileId), std::string::npos) << warning;
  EXPECT_EQ(result.size(), 5u) << result;
  EXPECT_TRUE(fixture.uploads_left().empty());
}

TEST(ProcessBase64Test, NoWarningMemberWhenThereIsNothingToWarnAbout) {
  BridgeFixture fixture;
  const FakeGigaChat gigachat(/*deletes=*/true);
  gigachat.serve(fixture);

  const Json result = process_scan(fixture);

  ASSERT_EQ(result["success"], true) << result;
  EXPECT_FALSE(result.contains("warning")) << result;
  EXPECT_EQ(result.size(), 4u) << result;
}

}  // namespace
}  // namespace docextract::testing
