// What failed reaches the caller as a kind, the same for every road to a server: the OpenAI
// client (OpenAI, LM Studio), the llama adapter and the settings' connection check.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "llm/connection_check.h"
#include "llm/openai_client.h"
#include "llm_test_support.h"
#include "service/ai_service.h"
#include "service/failure_kind.h"
#include "support/fake_http_server.h"

namespace docextract {
namespace {

using service::FailureKind;
using testing::FakeHttpServer;
using testing::reply;

struct Outcome {
  bool success = false;
  FailureKind kind = FailureKind::other;
  std::string error;
};

// The three roads, each given the server's base URL (without /v1).
Outcome through_openai_client(const std::string& base) {
  llm::OpenAIClientOptions options;
  options.base_url = base + "/v1";
  options.api_key = "sk-test";
  options.max_retries = 0;
  options.connect_timeout = std::chrono::milliseconds(5'000);
  testing::TextBody body(Json{{"model", "m"}, {"messages", Json::array()}});
  const service::ChatResult result = llm::send_chat_completion(options, body.source());
  return {result.success, result.kind, result.error};
}

Outcome through_llama(const std::string& base) {
  const service::AIService ai(
      Json{{"ai_provider", "llama"}, {"ai_endpoint_llama", base}, {"timeout", 10}});
  const service::ChatResult result = ai.chat("Вопрос");
  return {result.success, result.kind, result.error};
}

Outcome through_connection_check(const std::string& base) {
  const service::AIService ai(
      Json{{"ai_provider", "lmstudio"}, {"ai_endpoint_lmstudio", base + "/v1"}});
  const llm::ConnectionCheck check = llm::check_connection(ai);
  return {check.success, check.kind, check.error};
}

std::string closed_port_url() {
  int port = 0;
  {
    FakeHttpServer server;
    port = server.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

struct KindCase {
  const char* name;
  int status;  // 0: no server answers; the URL decides
  std::string url;
  FailureKind kind;
};

TEST(FailureKindTest, EveryRoadNamesWhatFailed) {
  const std::vector<KindCase> cases = {
      {"refused connection", 0, closed_port_url(), FailureKind::connect},
      {"name not resolved", 0, "http://model-server.invalid", FailureKind::resolve},
      {"no address at all", 0, "", FailureKind::resolve},
      {"401", 401, "", FailureKind::auth},
      {"403", 403, "", FailureKind::auth},
      {"404", 404, "", FailureKind::not_found},
      {"413", 413, "", FailureKind::too_large},
      {"429", 429, "", FailureKind::rate_limit},
      {"500", 500, "", FailureKind::server},
      {"503", 503, "", FailureKind::server},
      {"418", 418, "", FailureKind::http},
      {"200 without JSON", 200, "", FailureKind::no_json},
  };
  const std::vector<std::pair<const char*, std::function<Outcome(const std::string&)>>> roads = {
      {"OpenAI client", through_openai_client},
      {"llama adapter", through_llama},
      {"connection check", through_connection_check},
  };
  for (const KindCase& c : cases) {
    for (const auto& [road, send] : roads) {
      SCOPED_TRACE(std::string(c.name) + " through " + road);
      FakeHttpServer server;
      if (c.status == 200) {
        server.script({reply(200, "<html>Welcome to nginx</html>", "text/html")});
      } else if (c.status != 0) {
        server.script({reply(c.status, R"({"error": {"message": "refused"}})")});
      }
      const Outcome outcome = send(c.status != 0 ? server.url() : c.url);
      EXPECT_FALSE(outcome.success);
      EXPECT_EQ(service::failure_kind_name(outcome.kind), service::failure_kind_name(c.kind))
          << outcome.error;
    }
  }
}

// A reply saying the request did not fit the model's context is named "context" on both roads
// that send documents, whatever words the server chose; the llama adapter's text stays "HTTP "
// + status + ": " + body, the other road's gets a Russian sentence first.
TEST(FailureKindTest, AContextTooSmallIsNamedFromTheReplysBody) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    FailureKind kind;
  };
  const std::vector<Case> cases = {
      {"llama server", 400,
       R"({"error":{"code":400,"message":"request (9000 tokens) exceeds the available context size (4096 tokens), try increasing it","type":"exceed_context_size_error","n_prompt_tokens":9000,"n_ctx":4096}})",
       FailureKind::context},
      {"older llama server", 400,
       R"({"error":{"code":400,"message":"the request exceeds the available context size. try increasing the context size or enable context shift","type":"invalid_request_error"}})",
       FailureKind::context},
      {"OpenAI", 400,
       R"({"error":{"message":"This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
       FailureKind::context},
      {"passed on inside another message", 400,
       R"({"error":{"message":"Engine returned 400: {"error":{"message":"request (9000 tokens) exceeds the available context size (4096 tokens), try increasing it","type":"exceed_context_size_error"}}"}})",
       FailureKind::context},
      {"plain text", 400, "Request exceeds the available context size", FailureKind::context},
      {"an ordinary 400", 400,
       R"({"error":{"message":"Invalid value for 'temperature'","type":"invalid_request_error","code":"invalid_value"}})",
       FailureKind::http},
      {"context named elsewhere", 400,
       R"({"error":{"message":"Unknown field: context","type":"invalid_request_error"}})",
       FailureKind::http},
      {"a 500 without those words", 500, R"({"error":{"message":"context failure"}})",
       FailureKind::server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FakeHttpServer server;
      server.script({reply(c.status, c.body)});
      const Outcome outcome = through_llama(server.url());
      EXPECT_EQ(service::failure_kind_name(outcome.kind), service::failure_kind_name(c.kind));
      EXPECT_EQ(outcome.error, "HTTP " + std::to_string(c.status) + ": " + c.body);
    }
    {
      FakeHttpServer server;
      server.script({reply(c.status, c.body)});
      const Outcome outcome = through_openai_client(server.url());
      EXPECT_EQ(service::failure_kind_name(outcome.kind), service::failure_kind_name(c.kind));
      if (c.kind == FailureKind::context) {
        EXPECT_EQ(
            outcome.error.rfind("Документ не поместился в контекст модели (ошибка 400 от ", 0), 0u)
            << outcome.error;
      }
    }
  }
}

// The HTTP API's replies carry no kind: the failure record stays {"success", "error"}.
TEST(FailureKindTest, KindIsNotPartOfTheRecord) {
  const service::ChatResult failed = service::ChatResult::fail("нет связи", FailureKind::connect);
  EXPECT_EQ(to_json(failed), (Json{{"success", false}, {"error", "нет связи"}}));
  const auto extraction = service::ExtractionResult::from_failure(failed);
  EXPECT_EQ(extraction.kind, FailureKind::connect);
  EXPECT_EQ(to_json(extraction), (Json{{"success", false}, {"error", "нет связи"}}));
}

}  // namespace
}  // namespace docextract
