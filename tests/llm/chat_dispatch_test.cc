#include <gtest/gtest.h>

#include "service/ai_service.h"
#include "support/fake_http_server.h"

namespace docextract {
namespace {

using testing::chat_completion_reply;
using testing::FakeHttpServer;

// Each provider is pointed at its own base path on one fake server, so the path of the
// request shows which adapter sent it.
Json settings_for(const FakeHttpServer& server, const Json& provider) {
  Json settings = {{"ai_api_key", "sk-user"},
                   {"ai_model", "gpt-4o"},
                   {"ai_endpoint", server.url() + "/openai"},
                   {"ai_endpoint_lmstudio", server.url() + "/lms/v1"},
                   {"ai_endpoint_llama", server.url() + "/llama"},
                   {"timeout", 10}};
  if (!provider.is_null()) settings["ai_provider"] = provider;
  return settings;
}

TEST(ChatDispatchTest, ProviderChoosesTheAdapter) {
  struct Case {
    Json provider;  // null: the key is missing
    std::string path;
    std::string model;
    std::string authorization;
  };
  const std::vector<Case> cases = {
      {"openai", "/openai/chat/completions", "gpt-4o", "Bearer sk-user"},
      {"OpenAI", "/openai/chat/completions", "gpt-4o", "Bearer sk-user"},
      {"", "/openai/chat/completions", "gpt-4o", "Bearer sk-user"},
      {"mistral", "/openai/chat/completions", "gpt-4o", "Bearer sk-user"},
      {nullptr, "/openai/chat/completions", "gpt-4o", "Bearer sk-user"},
      {"LMStudio", "/openai/chat/completions", "gpt-4o", "Bearer sk-user"},
      {"lmstudio", "/lms/v1/chat/completions", "local-model", "Bearer lm-studio"},
      {"llama", "/llama/v1/chat/completions", "gpt-4o", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider.dump());
    FakeHttpServer server;
    server.script({chat_completion_reply("ответ")});
    service::ChatResult result =
        service::AIService(settings_for(server, c.provider)).chat("вопрос");
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.response, "ответ");
    ASSERT_EQ(server.request_count(), 1u);
    auto request = server.requests()[0];
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.json()["model"], c.model);
    EXPECT_EQ(request.header("Authorization"), c.authorization);
  }
}

TEST(ChatDispatchTest, GigachatGoesToItsOwnClient) {
  FakeHttpServer server;
  service::AIService service(settings_for(server, "gigachat"));
  service.gigachat_options.oauth_url = server.url() + "/oauth";
  service.gigachat_options.api_base = server.url() + "/gigachat";
  service::ChatResult result = service.chat("вопрос");
  EXPECT_FALSE(result.success);  // the fake refuses the authorisation
  ASSERT_GE(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/oauth");
}

}  // namespace
}  // namespace docextract
