#include "llm/openai_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "llm_test_support.h"
#include "support/fake_http_server.h"

namespace docextract::llm {
namespace {

using std::chrono::milliseconds;
using testing::chat_completion_reply;
using testing::FakeHttpServer;
using testing::reply;
using testing::ScriptedReply;

OpenAIClientOptions fast_options(const FakeHttpServer& server) {
  OpenAIClientOptions options;
  options.base_url = server.url() + "/v1";
  options.api_key = "sk-test";
  options.initial_retry_delay = milliseconds(1);
  options.max_retry_delay = milliseconds(4);
  return options;
}

testing::TextBody some_json() {
  return testing::TextBody(Json{{"model", "m"}, {"messages", Json::array()}});
}

ScriptedReply status(int code, std::string body = "{}",
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply scripted = reply(code, std::move(body));
  scripted.headers = std::move(headers);
  return scripted;
}

TEST(OpenAIClientTest, UrlJoinsBaseAndOperationWithOneSlash) {
  EXPECT_EQ(chat_completions_url(kOpenAIBaseUrl), "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(chat_completions_url("http://h:1/v1/"), "http://h:1/v1/chat/completions");
  EXPECT_EQ(chat_completions_url("http://h:1"), "http://h:1/chat/completions");
}

struct RetryCase {
  std::string name;
  std::vector<ScriptedReply> replies;
  size_t expected_requests;
  bool success;
  std::string error;
};

TEST(OpenAIClientTest, RetriesPassingFailuresTwiceAtMost) {
  const std::vector<RetryCase> cases = {
      {"503 then success", {status(503), chat_completion_reply("ok")}, 2, true, ""},
      {"429 and 408 then success",
       {status(429), status(408), chat_completion_reply("ok")},
       3,
       true,
       ""},
      {"409 three times", {status(409)}, 3, false, "Сервис модели отклонил запрос (ошибка 409 от "},
      {"500 three times",
       {status(500, R"({"error":{"message":"boom"}})")},
       3,
       false,
       "Сервис модели сообщил о внутренней ошибке (ошибка 500 от "},
      {"400 not retried",
       {status(400), chat_completion_reply("never")},
       1,
       false,
       "Сервис модели отклонил запрос (ошибка 400"},
      {"401 not retried", {status(401)}, 1, false, "Сервис модели отказал в доступе (ошибка 401"},
      {"service forbids retry",
       {status(500, "{}", {{"x-should-retry", "false"}})},
       1,
       false,
       "Сервис модели сообщил о внутренней ошибке (ошибка 500"},
      {"service asks for retry",
       {status(400, "{}", {{"x-should-retry", "true"}}), chat_completion_reply("ok")},
       2,
       true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script(c.replies);
    service::ChatResult result = send_chat_completion(fast_options(server), some_json().source());
    EXPECT_EQ(result.success, c.success) << result.error;
    EXPECT_EQ(server.request_count(), c.expected_requests);
    if (c.success) {
      EXPECT_EQ(result.response, "ok");
    } else {
      EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
    }
  }
}

TEST(OpenAIClientTest, HonoursTheRetryPauseTheServiceAsksFor) {
  struct Case {
    std::string header, value;
    milliseconds at_least;
  };
  for (const auto& c : std::vector<Case>{{"Retry-After", "1", milliseconds(950)},
                                         {"retry-after-ms", "400", milliseconds(380)}}) {
    SCOPED_TRACE(c.header);
    FakeHttpServer server;
    server.script({status(429, "{}", {{c.header, c.value}}), chat_completion_reply("ok")});
    auto start = std::chrono::steady_clock::now();
    service::ChatResult result = send_chat_completion(fast_options(server), some_json().source());
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
  }
}

// A pause longer than the program waits (or one that would outlast the request's deadline) is
// not waited out, nor are the retries used up: the request fails at once, naming the pause.
TEST(OpenAIClientTest, ALongAskedPauseOrTheDeadlineEndsTheRequestAtOnce) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::seconds deadline;  // from now
    std::string error_start;        // "" : no pause named
  };
  const std::vector<Case> cases = {
      {"65 s asked",
       {{"Retry-After", "65"}},
       std::chrono::seconds(600),
       "Сервис просит повторить через 65 с; отправьте документ снова позже (Сервис модели "
       "ограничил число запросов (ошибка 429 от "},
      {"a date far ahead",
       {{"Retry-After", "Wed, 21 Oct 2099 07:28:00 GMT"}},
       std::chrono::seconds(600),
       "Сервис просит повторить через "},
      {"asked pause past the deadline",
       {{"retry-after-ms", "5000"}},
       std::chrono::seconds(2),
       "Сервис просит повторить через 5 с; отправьте документ снова позже (Сервис модели "
       "ограничил число запросов (ошибка 429 от "},
      {"backoff past the deadline",
       {},
       std::chrono::seconds(0),
       "Сервис модели ограничил число запросов (ошибка 429 от "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script({status(429, R"({"error":{"message":"Rate limit reached"}})", c.headers),
                   chat_completion_reply("never")});
    OpenAIClientOptions options = fast_options(server);
    options.initial_retry_delay = milliseconds(1000);
    options.max_retry_delay = milliseconds(1000);
    options.deadline = std::chrono::steady_clock::now() + c.deadline + milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    service::ChatResult result = send_chat_completion(options, some_json().source());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.rfind(c.error_start, 0), 0u) << result.error;
    EXPECT_NE(result.error.find("Rate limit reached"), std::string::npos) << result.error;
    EXPECT_EQ(result.kind, service::FailureKind::rate_limit);
    EXPECT_EQ(server.request_count(), 1u);
  }
}

TEST(OpenAIClientTest, ReadsRetryPauseHeaders) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<milliseconds> pause;
  };
  const std::vector<Case> cases = {
      {{{"retry-after-ms", "250.5"}, {"retry-after", "9"}}, milliseconds(251)},
      {{{"Retry-After", "2"}}, milliseconds(2000)},
      {{{"Retry-After", "0.5"}}, milliseconds(500)},
      {{{"Retry-After", "soon"}}, std::nullopt},
      {{{"Retry-After", "1e999"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    OutboundResponse response{429, "", c.headers};
    EXPECT_EQ(requested_retry_pause(response), c.pause);
  }
  OutboundResponse past{429, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}};
  ASSERT_TRUE(requested_retry_pause(past).has_value());
  EXPECT_LT(requested_retry_pause(past)->count(), 0);
}

// The service's own words come after the status and the address; words in another language than
// Russian get a Russian sentence first that says what happened.
TEST(OpenAIClientTest, FailureTextsCarryStatusUrlAndTheServiceMessage) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string lead;  // "": the plain form, "Ошибка <status> от <url>"
    std::string said;  // the service's words as shown, "" for none
  };
  const std::vector<Case> cases = {
      {"openai error",
       status(
           401,
           R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})"),
       "Сервис модели отказал в доступе", "Incorrect API key provided"},
      {"error as text", status(404, R"({"error":"Model not loaded"})"),
       "Сервис модели не нашёл адрес или модель", "Model not loaded"},
      {"plain text body", reply(403, "  Forbidden\n", "text/plain"),
       "Сервис модели отказал в доступе", "Forbidden"},
      {"too large", status(413, R"({"error":{"message":"Request too large"}})"),
       "Сервис модели отклонил запрос как слишком большой", "Request too large"},
      {"context",
       status(
           400,
           R"({"error":{"message":"This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})"),
       "Документ не поместился в контекст модели",
       "This model's maximum context length is 8192 tokens. However, your messages resulted in "
       "9000 tokens."},
      {"invalid UTF-8 body", reply(400, "bad \xff byte", "text/plain"),
       "Сервис модели отклонил запрос", "bad \xEF\xBF\xBD byte"},
      {"Russian words", status(400, R"({"error":{"message":"Модель не загружена"}})"), "",
       "Модель не загружена"},
      {"empty body", reply(403, "", "text/plain"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script({c.reply});
    service::ChatResult result = send_chat_completion(fast_options(server), some_json().source());
    EXPECT_FALSE(result.success);
    const std::string where =
        std::to_string(c.reply.status) + " от " + server.url() + "/v1/chat/completions";
    if (c.lead.empty()) {
      EXPECT_EQ(result.error, "Ошибка " + where + (c.said.empty() ? "" : ": " + c.said));
    } else {
      EXPECT_EQ(result.error, c.lead + " (ошибка " + where + "): " + c.said);
    }
  }
}

TEST(OpenAIClientTest, UnusableRepliesAreFailuresAndNullContentIsEmptySuccess) {
  struct Case {
    std::string name;
    std::string body;
    bool success;
    std::optional<std::string> response;
  };
  const std::vector<Case> cases = {
      {"null content", R"({"choices":[{"message":{"role":"assistant","content":null}}]})", true,
       std::nullopt},
      {"huge integer elsewhere",
       R"({"usage":123456789012345678901234567890,"choices":[{"message":{"content":"x"}}]})", true,
       "x"},
      {"no choices", R"({"id":"x"})", false, {}},
      {"empty choices", R"({"choices":[]})", false, {}},
      {"choice without message", R"({"choices":[{}]})", false, {}},
      {"content not text", R"({"choices":[{"message":{"content":{"a":1}}}]})", false, {}},
      {"not JSON", "<html>proxy error</html>", false, {}},
      {"JSON array", "[1,2]", false, {}},
      {"invalid UTF-8 in content",
       "{\"choices\":[{\"message\":{\"content\":\"\xc3\x28\"}}]}",
       false,
       {}},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false, {}},
      {"number overflow", R"({"choices":[{"message":{"content":"x"}}],"n":1e99999})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script({reply(200, c.body)});
    service::ChatResult result = send_chat_completion(fast_options(server), some_json().source());
    EXPECT_EQ(result.success, c.success) << result.error;
    if (c.success) {
      EXPECT_EQ(result.response, c.response);
    } else {
      EXPECT_EQ(result.error.rfind("Некорректный ответ от " + server.url(), 0), 0u) << result.error;
    }
  }
}

TEST(OpenAIClientTest, SendsBearerKeyOnlyWhenThereIsOne) {
  FakeHttpServer server;
  server.script({chat_completion_reply("ok")});
  OpenAIClientOptions options = fast_options(server);
  ASSERT_TRUE(send_chat_completion(options, some_json().source()).success);
  options.api_key = "";
  ASSERT_TRUE(send_chat_completion(options, some_json().source()).success);
  auto requests = server.requests();
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Authorization"), "");
}

TEST(OpenAIClientTest, UnreachableServiceIsRetriedThenNamed) {
  int port = 0;
  {
    FakeHttpServer gone;
    port = gone.port();
  }
  OpenAIClientOptions options;
  options.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  options.initial_retry_delay = milliseconds(1);
  service::ChatResult result = send_chat_completion(options, some_json().source());
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error.rfind("Не удалось подключиться к серверу модели " + options.base_url +
                                   " (Failed to connect",
                               0),
            0u)
      << result.error;
}

}  // namespace
}  // namespace docextract::llm
