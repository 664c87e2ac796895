// Answers that fit a schema: the form each OpenAI-style provider is asked in, the request
// without a schema unchanged, and a provider that refuses the schema asked once more without
// it, with a warning that says what to do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/answer_format.h"
#include "llm_test_support.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"

namespace docextract::structured_output_test {
namespace {

using testing::chat_completion_reply;
using testing::FakeHttpServer;
using testing::reply;

// A schema of the kind the document types have: nullable texts, a list of objects.
const Json kSchema = Json::parse(R"({
  "type": "object",
  "properties": {
    "inn": {"type": ["string", "null"]},
    "items": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {"name": {"type": ["string", "null"]}, "amount": {"type": ["number", "null"]}},
        "required": ["name", "amount"],
        "additionalProperties": false
      }
    }
  },
  "required": ["inn", "items"],
  "additionalProperties": false
})");

service::AIService service_for(const std::string& provider, const FakeHttpServer& server) {
  return service::AIService({{"ai_provider", provider},
                             {"ai_model", "gpt-4o"},
                             {"ai_endpoint", server.url() + "/v1"},
                             {"ai_endpoint_lmstudio", server.url() + "/v1"},
                             {"ai_endpoint_llama", server.url()}});
}

// The body each provider sends for the prompt "Извлеки", in its member order; `schema_form`
// (when not null) is the last member, `schema_member` its name.
std::string expected_body(const std::string& provider, const char* schema_member,
                          const Json& schema_form) {
  Json body = Json::object();
  body["model"] = provider == "lmstudio" ? "local-model" : "gpt-4o";
  body["messages"] = Json::parse(R"([{"role":"user","content":"Извлеки"}])");
  body["temperature"] = 0.2;
  if (provider != "llama") body["max_tokens"] = 4000;
  if (!schema_form.is_null()) body[schema_member] = schema_form;
  return dump_lenient(body);
}

struct FormCase {
  std::string provider;
  const char* member;
  Json form;  // what the schema is sent as
};

const std::vector<FormCase>& form_cases() {
  static const std::vector<FormCase> cases = {
      {"openai", "response_format",
       Json{{"type", "json_schema"},
            {"json_schema", {{"name", "invoice"}, {"strict", true}, {"schema", kSchema}}}}},
      {"lmstudio", "response_format",
       Json{{"type", "json_schema"},
            {"json_schema", {{"name", "invoice"}, {"strict", true}, {"schema", kSchema}}}}},
      {"llama", "json_schema", kSchema},
  };
  return cases;
}

TEST(StructuredOutputTest, EachProviderGetsTheSchemaInItsFormAndNoneWithoutIt) {
  for (const FormCase& c : form_cases()) {
    SCOPED_TRACE(c.provider);
    FakeHttpServer server;
    server.script({chat_completion_reply("{\"inn\": null, \"items\": []}")});
    const service::AIService service = service_for(c.provider, server);
    const service::ChatOptions options{.schema = &kSchema, .schema_name = "invoice"};

    service::ChatResult with_schema = service.chat("Извлеки", nullptr, {}, {}, {}, options);
    service::ChatResult without = service.chat("Извлеки");

    ASSERT_TRUE(with_schema.success) << with_schema.error;
    ASSERT_TRUE(without.success) << without.error;
    EXPECT_EQ(with_schema.warning, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, expected_body(c.provider, c.member, c.form));
    EXPECT_EQ(requests[1].body, expected_body(c.provider, c.member, Json()));
  }
}

Json openai_error(const std::string& message, const std::string& param) {
  return {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", param}}}};
}

struct RefusalCase {
  std::string label;
  std::string provider;
  std::string model;
  std::vector<Json> refusals;  // the 400 replies before the answer, in order
  // The members of each request (of the schema and of the reply limit), in order.
  std::vector<std::vector<std::string>> sent;
  std::string warning;
};

std::vector<std::string> asked_members(const testing::RecordedRequest& request) {
  std::vector<std::string> names;
  const Json body = request.json();
  for (const auto& [name, value] : body.items()) {
    if (name != "model" && name != "messages" && name != "temperature") names.push_back(name);
  }
  return names;
}

const char* const kWarningTail =
    " не поддерживает ответ по схеме: модель спрошена без неё. Отключите «Ответ строго по "
    "схеме» в настройках.";

class SchemaRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SchemaRefusalTest, AskedOnceMoreWithoutWhatWasRefused) {
  const RefusalCase& c = GetParam();
  FakeHttpServer server;
  std::vector<testing::ScriptedReply> script;
  for (const Json& refusal : c.refusals) script.push_back(reply(400, refusal.dump()));
  script.push_back(chat_completion_reply("{\"inn\": \"7707083893\", \"items\": []}"));
  script.push_back(chat_completion_reply("never asked"));
  server.script(script);
  service::AIService service({{"ai_provider", c.provider},
                              {"ai_model", c.model},
                              {"ai_endpoint", server.url() + "/v1"},
                              {"ai_endpoint_lmstudio", server.url() + "/v1"},
                              {"ai_endpoint_llama", server.url()}});
  const service::ChatOptions options{.schema = &kSchema, .schema_name = "invoice"};

  service::ChatResult result = service.chat("Извлеки", nullptr, {}, {}, {}, options);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), c.sent.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(asked_members(requests[i]), c.sent[i]) << "request " << i;
    EXPECT_EQ(requests[i].json()["messages"], requests[0].json()["messages"]);
  }
  if (c.sent.size() == c.refusals.size() + 1) {
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.response, "{\"inn\": \"7707083893\", \"items\": []}");
  } else {
    EXPECT_FALSE(result.success);
  }
  EXPECT_EQ(result.warning, c.warning);
}

const std::string kSchemaRefused =
    "Invalid parameter: 'response_format' of type 'json_schema' is not supported with this model.";
const std::string kLimitRefused =
    "Unsupported parameter: 'max_tokens' is not supported with this model. Use "
    "'max_completion_tokens' instead.";

INSTANTIATE_TEST_SUITE_P(
    Refusals, SchemaRefusalTest,
    ::testing::Values(
        RefusalCase{"openai",
                    "openai",
                    "gpt-4o",
                    {openai_error(kSchemaRefused, "response_format")},
                    {{"max_tokens", "response_format"}, {"max_tokens"}},
                    std::string("Сервис модели") + kWarningTail},
        RefusalCase{"lmstudio",
                    "lmstudio",
                    "",
                    {Json{{"error", "'response_format.type' must be 'json_schema' or 'text'"}}},
                    {{"max_tokens", "response_format"}, {"max_tokens"}},
                    std::string("LM Studio") + kWarningTail},
        // Each refused member is changed once: the schema dropped, then the other limit.
        RefusalCase{"schema_then_limit",
                    "openai",
                    "gpt-4o",
                    {openai_error(kSchemaRefused, "response_format"),
                     openai_error(kLimitRefused, "max_tokens")},
                    {{"max_tokens", "response_format"}, {"max_tokens"}, {"max_completion_tokens"}},
                    std::string("Сервис модели") + kWarningTail},
        RefusalCase{"limit_then_schema",
                    "openai",
                    "gpt-4o",
                    {openai_error(kLimitRefused, "max_tokens"),
                     openai_error(kSchemaRefused, "response_format")},
                    {{"max_tokens", "response_format"},
                     {"max_completion_tokens", "response_format"},
                     {"max_completion_tokens"}},
                    std::string("Сервис модели") + kWarningTail},
        // The same member refused again is not asked for a third time.
        RefusalCase{"refused_twice",
                    "openai",
                    "gpt-4o",
                    {openai_error(kSchemaRefused, "response_format"),
                     openai_error(kSchemaRefused, "response_format"),
                     openai_error(kSchemaRefused, "response_format")},
                    {{"max_tokens", "response_format"}, {"max_tokens"}},
                    std::string("Сервис модели") + kWarningTail},
        // A refusal that names something else keeps the schema: nothing is asked again.
        RefusalCase{
            "other_refusal",
            "openai",
            "gpt-4o",
            {openai_error("messages: too many images", "messages"), openai_error("never", "")},
            {{"max_tokens", "response_format"}},
            ""},
        RefusalCase{"llama",
                    "llama",
                    "",
                    {Json{{"error",
                           {{"code", 400},
                            {"message", "JSON schema conversion failed: unsupported keyword"},
                            {"type", "invalid_request_error"}}}}},
                    {{"json_schema"}, {}},
                    std::string("llama-сервер") + kWarningTail},
        RefusalCase{"llama_other",
                    "llama",
                    "",
                    {Json{{"error", {{"code", 400}, {"message", "'messages' is required"}}}}},
                    {{"json_schema"}},
                    ""}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

TEST(StructuredOutputTest, GigaChatParametersKeepOneTypeAndNoAdditionalProperties) {
  const Json expected = Json::parse(R"({
    "type": "object",
    "properties": {
      "inn": {"type": "string"},
      "items": {
        "type": "array",
        "items": {
          "type": "object",
          "properties": {"name": {"type": "string"}, "amount": {"type": "number"}},
          "required": ["name", "amount"]
        }
      }
    },
    "required": ["inn", "items"]
  })");
  EXPECT_EQ(llm::gigachat_parameters(kSchema).dump(), expected.dump());
}

}  // namespace
}  // namespace docextract::structured_output_test
