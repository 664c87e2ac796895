#include <gtest/gtest.h>

#include <chrono>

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

TEST(OpenAIModelsTest, ReasoningModelsGetTheCompletionLimitAndNoTemperature) {
  FakeHttpServer server;
  server.script({chat_completion_reply("ok")});
  service::AIService service(
      Json{{"ai_model", "gpt-5-mini"}, {"ai_endpoint", server.url() + "/v1"}});
  const service::ImageSource abc{.bytes = "ABC"};
  ASSERT_TRUE(service.chat("Извлеки", &abc, "image/png").success);
  ASSERT_TRUE(service.chat("Извлеки").success);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-5-mini","messages":[{"role":"user","content":[{"type":"text",)"
            R"("text":"Извлеки"},{"type":"image_url","image_url":{"url":"data:image/png;base64,)"
            R"(QUJD"}}]}],"max_completion_tokens":32000})");
  EXPECT_EQ(requests[1].body,
            R"({"model":"gpt-5-mini","messages":[{"role":"user","content":"Извлеки"}],)"
            R"("max_completion_tokens":32000})");
}

// A reasoning model may spend its whole reply limit on hidden reasoning and send nothing, a
// model may refuse, a filter may stop the answer: none of them is data.
TEST(OpenAIModelsTest, EmptyRefusedOrFilteredAnswersAreFailuresThatSayWhatToDo) {
  struct Case {
    std::string name;
    std::string choice;  // the first choice of the reply
    std::string error;   // "": a success
  };
  const std::vector<Case> cases = {
      {"reasoning used the whole limit",
       R"({"index":0,"message":{"role":"assistant","content":"","refusal":null},)"
       R"("finish_reason":"length"})",
       "Ответ модели оборван: исчерпан предел длины ответа (finish_reason: length). Выберите "
       "модель с большим пределом ответа или отправьте документ меньшего объёма (меньше страниц "
       "или только нужные)."},
      {"cut in the middle of the JSON",
       R"({"message":{"content":"{\"inn\": \"77"},"finish_reason":"length"})",
       "Ответ модели оборван: исчерпан предел длины ответа (finish_reason: length). Выберите "
       "модель с большим пределом ответа или отправьте документ меньшего объёма (меньше страниц "
       "или только нужные)."},
      {"refusal",
       R"({"message":{"role":"assistant","content":null,"refusal":"I can't help with that."},)"
       R"("finish_reason":"stop"})",
       "Модель отказалась обработать документ («I can't help with that.»). Проверьте, тот ли "
       "документ отправлен, или выберите другую модель."},
      {"content filter", R"({"message":{"content":null},"finish_reason":"content_filter"})",
       "Ответ модели остановлен фильтром содержимого сервиса (finish_reason: content_filter). "
       "Проверьте, тот ли документ отправлен, или выберите другую модель."},
      {"finished answer", R"({"message":{"content":"{}","refusal":null},"finish_reason":"stop"})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script({reply(200, R"({"id":"x","choices":[)" + c.choice + "]}")});
    service::ChatResult result =
        service::AIService(Json{{"ai_model", "o4-mini"}, {"ai_endpoint", server.url() + "/v1"}})
            .chat("p");
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(result.success, c.error.empty()) << result.error;
    EXPECT_EQ(result.error, c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(result.kind, service::FailureKind::other);
      EXPECT_EQ(to_json(result), Json({{"success", false}, {"error", c.error}}));
    }
  }
}

// The members of a request body besides the model and the messages, in order.
std::vector<std::string> limit_members(const testing::RecordedRequest& request) {
  const Json body = request.json();
  std::vector<std::string> names;
  for (auto member = body.begin(); member != body.end(); ++member) {
    if (member.key() != "model" && member.key() != "messages") names.push_back(member.key());
  }
  return names;
}

Json openai_error(const std::string& message, const std::string& param) {
  return {{"error",
           {{"message", message},
            {"type", "invalid_request_error"},
            {"param", param},
            {"code", nullptr}}}};
}

struct RefusalCase {
  std::string provider;
  std::string model;
  std::string message;
  std::string param;
  std::vector<std::vector<std::string>> sent;  // the limit members of each request, in order
};

class RefusedFormTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedFormTest, AskedOnceMoreInTheOtherFormOnlyWhenAMemberIsUnsupported) {
  const RefusalCase& c = GetParam();
  FakeHttpServer server;
  server.script({reply(400, openai_error(c.message, c.param).dump()), chat_completion_reply("ok")});
  service::ChatResult result =
      service::AIService(Json{{"ai_provider", c.provider},
                              {"ai_model", c.model},
                              {"ai_endpoint", server.url() + "/v1"},
                              {"ai_endpoint_lmstudio", server.url() + "/v1"}})
          .chat("p");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), c.sent.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(limit_members(requests[i]), c.sent[i]) << "request " << i;
  }
  if (c.sent.size() == 2) {
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_EQ(requests[1].json()["messages"], requests[0].json()["messages"]);
  } else {
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Сервис модели отклонил запрос (ошибка 400 от " + server.url() +
                                "/v1/chat/completions): " + c.message);
  }
}

const std::vector<std::string> kOldForm = {"temperature", "max_tokens"};
const std::vector<std::string> kNewForm = {"max_completion_tokens"};

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedFormTest,
    ::testing::Values(
        RefusalCase{"openai",
                    "gpt-4o",
                    "Unsupported parameter: 'max_tokens' is not supported with this model. Use "
                    "'max_completion_tokens' instead.",
                    "max_tokens",
                    {kOldForm, kNewForm}},
        RefusalCase{"openai",
                    "my-reasoner",
                    "Unsupported value: 'temperature' does not support 0.2 with this model. Only "
                    "the default (1) value is supported.",
                    "temperature",
                    {kOldForm, kNewForm}},
        RefusalCase{"openai",
                    "o3-mini",
                    "Unsupported parameter: 'max_completion_tokens' is not supported with this "
                    "model. Use 'max_tokens' instead.",
                    "max_completion_tokens",
                    {kNewForm, kOldForm}},
        RefusalCase{"lmstudio",
                    "gpt-4o",
                    "Unsupported parameter: 'max_tokens' is not supported with this model.",
                    "max_tokens",
                    {kOldForm, kNewForm}},
        RefusalCase{"openai",
                    "gpt-4o",
                    "max_tokens is too large: 4000. This model supports at most 2048 completion "
                    "tokens, whereas you provided 4000.",
                    "max_tokens",
                    {kOldForm}}));

TEST(OpenAIModelsTest, TheOtherFormIsTriedOnlyOnce) {
  FakeHttpServer server;
  const std::string refused =
      "Unsupported parameter: 'max_tokens' is not supported with this model.";
  const std::string refused_too =
      "Unsupported parameter: 'max_completion_tokens' is not supported with this model.";
  server.script({reply(400, openai_error(refused, "max_tokens").dump()),
                 reply(400, openai_error(refused_too, "max_completion_tokens").dump()),
                 chat_completion_reply("never")});
  service::ChatResult result =
      service::AIService(Json{{"ai_endpoint", server.url() + "/v1"}}).chat("p");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Сервис модели отклонил запрос (ошибка 400 от " + server.url() +
                              "/v1/chat/completions): " + refused_too);
  EXPECT_EQ(server.request_count(), 2u);
}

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
  EXPECT_EQ(
      result.error.rfind("Не удалось подключиться к серверу модели http://" + host + "/v1 (", 0),
      0u)
      << result.error;
}

// An endpoint that never answers: the request's overall deadline ends the attempt under way,
// and no retry begins after it.
TEST(OpenAIProviderTest, ANeverAnsweringServiceIsGivenUpAtTheRequestDeadline) {
  for (const char* provider : {"openai", "lmstudio", "llama"}) {
    SCOPED_TRACE(provider);
    FakeHttpServer server;
    ScriptedReply silent = chat_completion_reply("too late");
    silent.delay = std::chrono::minutes(10);
    server.script({silent});
    service::AIService service(Json{{"ai_provider", provider},
                                    {"ai_endpoint", server.url() + "/v1"},
                                    {"ai_endpoint_lmstudio", server.url() + "/v1"},
                                    {"ai_endpoint_llama", server.url()},
                                    {"timeout", 300}});
    // Built now, the request may take kRequestDeadline (or the llama server's longer limit).
    EXPECT_GE(service.deadline - std::chrono::steady_clock::now(),
              service::kRequestDeadline - std::chrono::seconds(60));
    service.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    service::ChatResult result = service.chat("p");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.kind, service::FailureKind::timeout) << result.error;
    EXPECT_EQ(server.request_count(), 1u);
  }
  const service::AIService slow_llama(Json{{"ai_provider", "llama"}, {"timeout", 3600}});
  EXPECT_GE(slow_llama.deadline - std::chrono::steady_clock::now(), std::chrono::minutes(59));
}

// A picture over the OpenAI service's documented 20 MB fails before anything is sent; another
// service that speaks the same API judges its pictures itself.
TEST(OpenAIProviderTest, PictureOverTheServiceLimitFailsBeforeSending) {
  const service::ImageSource too_large{.bytes = std::string(20 * 1024 * 1024 + 100'000, 'x')};
  const service::ChatResult refused =
      service::AIService(Json{{"ai_endpoint", "https://api.openai.com/v1"}})
          .chat("p", &too_large, "image/png");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error,
            "OpenAI принимает изображения до 20 МБ, а это изображение занимает 20,1 МБ. Уменьшите "
            "разрешение или сохраните его в JPEG и отправьте снова.");
  EXPECT_EQ(refused.kind, service::FailureKind::too_large);

  FakeHttpServer server;
  server.script({chat_completion_reply("ok")});
  EXPECT_TRUE(service::AIService(Json{{"ai_endpoint", server.url() + "/v1"}})
                  .chat("p", &too_large, "image/png")
                  .success);
  EXPECT_EQ(server.request_count(), 1u);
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
  EXPECT_EQ(result.error, "Сервис модели отказал в доступе (ошибка 401 от " + server.url() +
                              "/v1/chat/completions): Incorrect API key provided: sk-wrong.");
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace docextract
