#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "llm/llama_timeout.h"
#include "llm_test_support.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"

namespace docextract {
namespace {

using testing::chat_completion_reply;
using testing::FakeHttpServer;
using testing::reply;
using testing::ScriptedReply;

Json llama_settings(const std::string& endpoint, const std::string& model = "qwen") {
  return {{"ai_provider", "llama"},
          {"ai_api_key", "sk-never-sent"},
          {"ai_model", model},
          {"ai_endpoint_llama", endpoint},
          {"timeout", 10}};
}

TEST(LlamaProviderTest, SendsTheHandBuiltRequest) {
  FakeHttpServer server;
  server.script({chat_completion_reply("ответ")});
  service::AIService service(llama_settings(server.url()));

  service::ChatResult text_only = service.chat("Вопрос");
  const service::ImageSource abc{.bytes = "ABC"};
  service::ChatResult with_image = service.chat("Вопрос", &abc, "image/webp");

  ASSERT_TRUE(text_only.success) << text_only.error;
  EXPECT_EQ(text_only.response, "ответ");
  ASSERT_TRUE(with_image.success) << with_image.error;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(
      requests[0].body,
      R"({"model":"qwen","messages":[{"role":"user","content":"Вопрос"}],"temperature":0.2})");
  EXPECT_EQ(requests[0].header("Authorization"), "");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].json()["messages"], Json::parse(R"([{"role":"user","content":[
      {"type":"text","text":"Вопрос"},
      {"type":"image_url","image_url":{"url":"data:image/webp;base64,QUJD"}}]}])"));
}

TEST(LlamaProviderTest, EmptyModelIsSentAsDefault) {
  FakeHttpServer server;
  server.script({chat_completion_reply("ok")});
  ASSERT_TRUE(service::AIService(llama_settings(server.url(), "")).chat("p").success);
  EXPECT_EQ(server.requests().at(0).json()["model"], "default");
}

TEST(LlamaProviderTest, RepliesBecomeResults) {
  struct Case {
    std::string name;
    std::string endpoint_suffix;
    ScriptedReply reply;
    std::optional<std::string> response;  // success: the expected reply text
    std::string error_prefix;             // failure: how the error starts
  };
  const std::string a_201 = chat_completion_reply("x").body;
  const std::vector<Case> cases = {
      {"success", "", chat_completion_reply("x"), "x", ""},
      {"null content", "", reply(200, R"({"choices":[{"message":{"content":null}}]})"),
       std::nullopt, ""},
      {"500 oops", "", reply(500, "oops", "text/plain"), {}, "HTTP 500: oops"},
      {"endpoint with /v1",
       "/v1",
       reply(404, "File Not Found", "text/plain"),
       {},
       "HTTP 404: File Not Found"},
      {"other 2xx status", "", reply(201, a_201), {}, "HTTP 201: " + a_201},
      {"not JSON",
       "",
       reply(200, "<html>", "text/html"),
       {},
       "Ответ сервера не является корректным JSON"},
      {"no choices",
       "",
       reply(200, R"({"error":"busy"})"),
       {},
       "В ответе сервера нет вариантов ответа"},
      {"context used up",
       "",
       reply(200, R"({"choices":[{"message":{"content":"{\"a\": 1"},"finish_reason":"length"}]})"),
       {},
       "Ответ модели оборван: исчерпан предел длины ответа"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script({c.reply});
    service::ChatResult result =
        service::AIService(llama_settings(server.url() + c.endpoint_suffix)).chat("p");
    ASSERT_EQ(server.request_count(), 1u);  // never retried
    EXPECT_EQ(server.requests()[0].path, c.endpoint_suffix + "/v1/chat/completions");
    EXPECT_EQ(result.success, c.error_prefix.empty()) << result.error;
    if (c.error_prefix.empty()) {
      EXPECT_EQ(result.response, c.response);
    } else {
      EXPECT_EQ(result.error.rfind(c.error_prefix, 0), 0u) << result.error;
    }
  }
}

TEST(LlamaProviderTest, UnusableAddressesAreFailures) {
  int port = 0;
  {
    FakeHttpServer gone;
    port = gone.port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(port);
  service::ChatResult empty = service::AIService(llama_settings("")).chat("p");
  EXPECT_FALSE(empty.success);
  EXPECT_EQ(empty.error.rfind("Некорректный адрес запроса «/v1/chat/completions»", 0), 0u)
      << empty.error;
  service::ChatResult refused = service::AIService(llama_settings("http://" + closed)).chat("p");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(
      refused.error.rfind(
          "Не удалось подключиться к серверу модели http://" + closed + "/ (Failed to connect", 0),
      0u)
      << refused.error;
}

TEST(LlamaProviderTest, SlowServerHitsTheTimeout) {
  FakeHttpServer server;
  ScriptedReply late = chat_completion_reply("late");
  late.delay = std::chrono::seconds(30);
  server.script({late});
  Json settings = llama_settings(server.url());
  settings["timeout"] = 1;
  auto start = std::chrono::steady_clock::now();
  service::ChatResult result = service::AIService(settings).chat("p");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error.rfind("Сервер модели " + server.url() + "/ не ответил за 1 с (", 0), 0u)
      << result.error;
  // The one-second limit, with room above it for a loaded machine, yet far from the 30 s the
  // reply takes.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(4));
}

TEST(LlamaTimeoutTest, EveryValueGivesABoundedLimit) {
  struct Case {
    Json settings;
    double seconds;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {Json::object(), 120},
      {{{"timeout", 30}}, 30},
      {{{"timeout", 2.5}}, 2.5},
      {{{"timeout", "60"}}, 120},
      {{{"timeout", nullptr}}, 120},
      {{{"timeout", true}}, 120},
      {{{"timeout", 0}}, 120},
      {{{"timeout", -5}}, 120},
      {{{"timeout", nan}}, 120},
      {{{"timeout", inf}}, 120},
      {{{"timeout", Json::array({1})}}, 120},
      {{{"timeout", 1e300}}, 86400},
      {{{"timeout", 18446744073709551615ull}}, 86400},
      {Json("not an object"), 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(llm::llama_timeout_seconds(c.settings), c.seconds);
  }
  EXPECT_EQ(llm::timeout_millis(1e-9), 1);
  EXPECT_EQ(llm::timeout_millis(2.5), 2500);
  EXPECT_EQ(llm::timeout_millis(86400), 86400000);
}

}  // namespace
}  // namespace docextract
