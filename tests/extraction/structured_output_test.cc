// The setting "structured_output" in the pipeline: only the value true asks for an answer that
// fits the type's schema (OpenAI's response_format, GigaChat's function), and an answer given
// as GigaChat's function call becomes the record as a text answer would.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "extraction/document_types.h"
#include "llm/answer_format.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::structured_output_test {
namespace {

using testing::FakeHttpServer;
using testing::fixture;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TempDir;

const std::string kCard = "ООО «Лютик», ИНН 7707083893\n";

TEST(StructuredOutputSetting, OnlyTrueAsksForTheTypesSchema) {
  struct Case {
    Json value;  // of "structured_output"; null: absent
    bool asked;
  };
  const Case cases[] = {{Json(), false}, {false, false}, {"true", false}, {1, false}, {true, true}};
  TempDir dir;
  const auto path = dir.write("card.txt", kCard);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    FakeHttpServer server;
    server.script({testing::chat_completion_reply(R"({"inn": "7707083893"})")});
    Json settings = {{"ai_endpoint", server.url() + "/v1"}, {"ai_api_key", "k"}};
    if (!c.value.is_null()) settings["structured_output"] = c.value;

    service::ExtractionResult result = service::AIService(settings).extract_company(path.string());

    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.data["inn"], "7707083893");
    const Json body = server.requests().at(0).json();
    if (!c.asked) {
      EXPECT_FALSE(body.contains("response_format"));
      continue;
    }
    const Json& schema = extraction::answer_schema(*extraction::find_document_type("company"));
    EXPECT_EQ(body["response_format"], llm::openai_response_format(schema, "company"));
    EXPECT_EQ(body.items().begin().key(), "model");
    EXPECT_EQ(std::prev(body.end()).key(), "response_format") << "the new member comes last";
  }
}

ScriptedReply json_reply(const Json& body) {
  ScriptedReply reply;
  reply.body = body.dump();
  return reply;
}

TEST(StructuredOutputSetting, GigaChatsFunctionCallBecomesTheRecord) {
  FakeHttpServer server{testing::TlsFiles{fixture("tls/server_a.pem").string(),
                                          fixture("tls/server_a.key").string()}};
  server.script_path("/api/v2/oauth",
                     {json_reply({{"access_token", "t"}, {"expires_at", 1893456000000}})});
  const Json arguments = {{"inn", "7707083893"}, {"company_name", "ООО «Лютик»"}};
  const Json call = {{"name", "company"}, {"arguments", arguments}};
  server.script_path(
      "/api/v1/chat/completions",
      {json_reply(
          {{"choices",
            Json::array(
                {{{"message", {{"role", "assistant"}, {"content", ""}, {"function_call", call}}},
                  {"finish_reason", "function_call"}}})}})});
  TempDir dir;
  const auto path = dir.write("card.txt", kCard);
  service::AIService service(
      Json{{"ai_provider", "gigachat"}, {"ai_api_key", "key"}, {"structured_output", true}});
  service.gigachat_options.oauth_url = server.url() + "/api/v2/oauth";
  service.gigachat_options.api_base = server.url() + "/api/v1";
  service.gigachat_options.extra_ca_file = fixture("tls/ca_a.pem").string();

  service::ExtractionResult result = service.extract_company(path.string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.data["inn"], "7707083893");
  EXPECT_EQ(result.data["company_name"], "ООО «Лютик»");
  EXPECT_EQ(result.data.begin().key(), "company_name") << "the schema's order, as the prompt's";
  EXPECT_EQ(result.warning, "");
  const std::vector<RecordedRequest> requests = server.requests();
  const RecordedRequest& chat = requests.back();
  ASSERT_EQ(chat.path, "/api/v1/chat/completions");
  const Json& schema = extraction::answer_schema(*extraction::find_document_type("company"));
  EXPECT_EQ(chat.json()["functions"],
            Json::array({llm::gigachat_answer_function(schema, "company")}));
  EXPECT_EQ(chat.json()["function_call"], (Json{{"name", "company"}}));
}

}  // namespace
}  // namespace docextract::structured_output_test
