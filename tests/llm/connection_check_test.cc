// The settings' connection check against fake providers: the request each provider gets, the
// model list it reads, and its limits.
#include "llm/connection_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm_test_support.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using service::FailureKind;
using testing::FakeHttpServer;
using testing::fixture;
using testing::reply;

const char* const kModelList = R"({"object": "list", "data": [
    {"id": "qwen2.5-7b-instruct", "object": "model"},
    {"object": "model"},
    {"id": "gpt-4o-mini", "object": "model"}]})";

struct ListCase {
  const char* name;
  Json settings;  // the endpoint is put in below
  const char* endpoint_key;
  const char* endpoint_suffix;
  const char* path;
  const char* authorization;
};

TEST(ConnectionCheckTest, ListsTheModelsWithTheRequestTheChatWouldMake) {
  const std::vector<ListCase> cases = {
      {"OpenAI-compatible with a key",
       {{"ai_provider", "openai"}, {"ai_api_key", "sk-form"}},
       "ai_endpoint",
       "/v1/",
       "/v1/models",
       "Bearer sk-form"},
      {"OpenAI-compatible without a key",
       {{"ai_provider", "openai"}, {"ai_api_key", ""}},
       "ai_endpoint",
       "/v1",
       "/v1/models",
       ""},
      {"LM Studio",
       {{"ai_provider", "lmstudio"}, {"ai_api_key", "sk-never-sent"}},
       "ai_endpoint_lmstudio",
       "/v1",
       "/v1/models",
       "Bearer lm-studio"},
      {"llama server",
       {{"ai_provider", "llama"}, {"ai_api_key", "sk-never-sent"}},
       "ai_endpoint_llama",
       "",
       "/v1/models",
       ""},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script({reply(200, kModelList)});
    Json settings = c.settings;
    settings[c.endpoint_key] = server.url() + c.endpoint_suffix;

    const llm::ConnectionCheck check = llm::check_connection(service::AIService(settings));

    ASSERT_TRUE(check.success) << check.error;
    EXPECT_EQ(check.models, (std::vector<std::string>{"qwen2.5-7b-instruct", "gpt-4o-mini"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].header("Authorization"), c.authorization);
  }
}

TEST(ConnectionCheckTest, AnswersWithoutAListOrTooLongAreHandled) {
  FakeHttpServer server;
  const Json settings = {{"ai_provider", "lmstudio"}, {"ai_endpoint_lmstudio", server.url()}};

  server.script({reply(200, R"({"object": "list"})")});
  const llm::ConnectionCheck no_list = llm::check_connection(service::AIService(settings));
  EXPECT_TRUE(no_list.success) << no_list.error;
  EXPECT_TRUE(no_list.models.empty());

  server.script({reply(200, R"({"data": [)" + std::string(llm::kMaxModelListBytes, ' ') + "]}")});
  const llm::ConnectionCheck too_long = llm::check_connection(service::AIService(settings));
  EXPECT_FALSE(too_long.success);
  EXPECT_NE(too_long.error.find("слишком большой"), std::string::npos) << too_long.error;

  server.script({reply(401, R"({"error": {"message": "Invalid API key"}})")});
  const llm::ConnectionCheck refused = llm::check_connection(service::AIService(settings));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.kind, FailureKind::auth);
  EXPECT_EQ(refused.error, "Сервис модели отказал в доступе (ошибка 401 от " + server.url() +
                               "/models): Invalid API key");
}

class GigaChatCheckTest : public ::testing::Test {
 protected:
  llm::ConnectionCheck check(const std::string& key, const std::string& authority = "a") const {
    service::AIService ai(Json{
        {"ai_provider", "gigachat"}, {"ai_api_key", key}, {"gigachat_scope", "GIGACHAT_API_CORP"}});
    ai.gigachat_options.oauth_url = server_.url() + "/api/v2/oauth";
    ai.gigachat_options.api_base = server_.url() + "/api/v1";
    ai.gigachat_options.extra_ca_file = fixture("tls/ca_" + authority + ".pem").string();
    return llm::check_connection(ai);
  }

  FakeHttpServer server_{testing::TlsFiles{fixture("tls/server_a.pem").string(),
                                           fixture("tls/server_a.key").string()}};
};

TEST_F(GigaChatCheckTest, AsksForATokenOnly) {
  server_.script({reply(200, R"({"access_token": "token-abc", "expires_at": 1893456000000})")});
  const llm::ConnectionCheck ok = check("auth-key==");
  ASSERT_TRUE(ok.success) << ok.error;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v2/oauth");
  EXPECT_EQ(requests[0].header("Authorization"), "Basic auth-key==");
  EXPECT_EQ(requests[0].body, "scope=GIGACHAT_API_CORP");
}

TEST_F(GigaChatCheckTest, FailuresNameTheirKind) {
  server_.script({reply(401, R"({"code": 6, "message": "Can't decode 'Authorization' header"})")});
  const llm::ConnectionCheck refused = check("wrong==");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.kind, FailureKind::auth);
  EXPECT_NE(refused.error.find("Can't decode 'Authorization' header"), std::string::npos);

  const llm::ConnectionCheck no_key = check("");
  EXPECT_EQ(no_key.kind, FailureKind::auth);
  EXPECT_EQ(server_.request_count(), 1u);  // nothing sent without a key

  const llm::ConnectionCheck untrusted = check("auth-key==", "b");
  EXPECT_EQ(untrusted.kind, FailureKind::tls) << untrusted.error;
}

}  // namespace
}  // namespace docextract
