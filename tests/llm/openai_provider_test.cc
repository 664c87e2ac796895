#include <gtest/gtest.h>

#include "llm/chat_messages.h"
#include "llm_test_support.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"

namespace docextract {
namespace {

using testing::chat_completion_reply;
using testing::FakeHttpServer;
using testing::reply;
using testing::ScriptedReply;

TEST(UserMessageListTest, PlainTextOrTextThenImageMarkedForStreaming) {
  const service::ImageSource none{};
  const service::ImageSource abc{.bytes = "ABC"};
  const llm::DocumentBytes no_source(nullptr), no_bytes(&none), picture(&abc);
  const Json plain = Json::parse(R"([{"role":"user","content":"Прочти"}])");
  EXPECT_EQ(llm::user_message_list("Прочти", no_source, ""), plain);
  EXPECT_EQ(llm::user_message_list("Прочти", no_bytes, "image/png"), plain);
  Json expected = Json::parse(R"([{"role":"user","content":[
      {"type":"text","text":"Прочти"},
      {"type":"image_url","image_url":{"url":""}}]}])");
  expected[0]["content"][1]["image_url"]["url"] = "data:image/jpeg;base64," + picture.marker();
  EXPECT_EQ(llm::user_message_list("Прочти", picture, "image/jpeg"), expected);
  EXPECT_FALSE(picture.marker().empty());
  EXPECT_NE(picture.marker(), llm::DocumentBytes(&abc).marker());
}

struct ProviderCase {
  std::string provider;
  std::string model;
};

class OpenAIProvidersTest : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(OpenAIProvidersTest, SendsTheRequestTheApiExpects) {
  FakeHttpServer server;
  server.script({chat_completion_reply("{\"ИНН\": \"7707083893\"}")});
  Json settings = {{"ai_provider", GetParam().provider},
                   {"ai_api_key", "sk-user"},
                   {"ai_model", "gpt-4o"},
                   {"ai_endpoint", server.url() + "/v1/"},
                   {"ai_endpoint_lmstudio", server.url() + "/v1"}};
  service::AIService service(settings);

  const service::ImageSource abc{.bytes = "ABC"};
  service::ChatResult with_image = service.chat("Извлеки реквизиты", &abc, "image/png");
  service::ChatResult text_only = service.chat("Извлеки реквизиты");

  ASSERT_TRUE(with_image.success) << with_image.error;
  EXPECT_EQ(with_image.response, "{\"ИНН\": \"7707083893\"}");
  ASSERT_TRUE(text_only.success) << text_only.error;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  Json expected = {{"model", GetParam().model},
                   {"messages", Json::parse(R"([{"role":"user","content":[
          {"type":"text","text":"Извлеки реквизиты"},
          {"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}}]}])")},
                   {"temperature", 0.2},
                   {"max_tokens", 4000}};
  EXPECT_EQ(requests[0].json(), expected);
  expected["messages"] = Json::parse(R"([{"role":"user","content":"Извлеки реквизиты"}])");
  EXPECT_EQ(requests[1].json(), expected);
}

INSTANTIATE_TEST_SUITE_P(Providers, OpenAIProvidersTest,
                         ::testing::Values(ProviderCase{"openai", "gpt-4o"},
                                           ProviderCase{"lmstudio", "local-model"}));

TEST(LmStudioTest, NeverSendsTheConfiguredKey) {
  FakeHttpServer server;
  server.script({chat_completion_reply("ok")});
  service::AIService service({{"ai_provider", "lmstudio"},
                              {"ai_api_key", "sk-secret-user-key"},
                              {"ai_endpoint_lmstudio", server.url() + "/v1"}});
  ASSERT_TRUE(service.chat("p").success);
  std::string authorization = server.requests().at(0).header("Authorization");
  EXPECT_FALSE(authorization.empty());
  EXPECT_EQ(authorization.find("sk-secret-user-key"), std::string::npos);
}

TEST(LmStudioTest, EndpointMissingOrEmpty) {
  // Missing: the local default address, where nothing listens in the test environment
  // (the failure names it); empty: no usable address at all.
  service::ChatResult missing = service::AIService(Json{{"ai_provider", "lmstudio"}}).chat("p");
  EXPECT_FALSE(missing.success);
  EXPECT_NE(missing.error.find("127.0.0.1:1234"), std::string::npos) << missing.error;

  service::ChatResult empty =
      service::AIService(Json{{"ai_provider", "lmstudio"}, {"ai_endpoint_lmstudio", ""}}).chat("p");
  EXPECT_FALSE(empty.success);
  EXPECT_NE(empty.error.find("Некорректный адрес"), std::string::npos) << empty.error;
}

TEST(OpenAIProviderTest, UnreachableEndpointIsAFailureNamingTheHost) {
  int port = 0;
  {
    FakeHttpServer gone;
    port = gone.port();
  }
  std::string host = "127.0.0.1:" + std::to_string(port);
  service::ChatResult result =
      service::AIService(Json{{"ai_endpoint", "http://" + host + "/v1"}}).chat("p");
  EXPECT_FALSE(result.success);
  EXPECT_NE(result.error.find("Не удалось подключиться к " + host), std::string::npos)
      << result.error;
}

TEST(OpenAIProviderTest, ServiceErrorReachesTheUser) {
  FakeHttpServer server;
  server.script({reply(
      401,
      R"({"error":{"message":"Incorrect API key provided: sk-wrong.","type":"invalid_request_error","code":"invalid_api_key"}})")});
  service::ChatResult result =
      service::AIService(Json{{"ai_api_key", "sk-wrong"}, {"ai_endpoint", server.url() + "/v1"}})
          .chat("p");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Ошибка 401 от " + server.url() +
                              "/v1/chat/completions: Incorrect API key provided: sk-wrong.");
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace docextract
