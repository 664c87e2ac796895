// "?checks=1" on an extraction route: a successful reply carries the field checks of its data;
// without it (or with any other value) every reply is byte for byte what it was.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <utility>

#include "api_test_support.h"
#include "extraction/document_types.h"
#include "support/fake_http_server.h"
#include "support/stored_name.h"

namespace docextract::app {
namespace {

using testing::FakeHttpServer;

// A company whose INN has a wrong check digit (the bank's public one ends in 3) and whose
// KPP is sound.
constexpr char kCompanyReply[] = R"({"kpp": "773601001", "inn": "7707083894"})";
// "Контрольное число ИНН не сходится — проверьте цифры" as the reply writes it.
constexpr char kInnWarning[] =
    "\\u041a\\u043e\\u043d\\u0442\\u0440\\u043e\\u043b\\u044c\\u043d\\u043e\\u0435 "
    "\\u0447\\u0438\\u0441\\u043b\\u043e \\u0418\\u041d\\u041d \\u043d\\u0435 "
    "\\u0441\\u0445\\u043e\\u0434\\u0438\\u0442\\u0441\\u044f \\u2014 "
    "\\u043f\\u0440\\u043e\\u0432\\u0435\\u0440\\u044c\\u0442\\u0435 "
    "\\u0446\\u0438\\u0444\\u0440\\u044b";

httplib::MultipartFormDataItems document() {
  return {{"file", "ООО «Пример», ИНН 7707083894", "company.txt", "text/plain"}};
}

class ApiChecksTest : public ::testing::Test {
 protected:
  // The reply to `path` and the stored name it gives, "" when it gives none.
  std::pair<std::string, std::string> post(const std::string& path) {
    auto res = client.Post(path, document());
    if (!res) return {"<no reply>", ""};
    const Json reply = Json::parse(res->body);
    const std::string stored = reply.value("file_name", "");
    return {std::to_string(res->status) + " " + res->body, stored};
  }

  FakeHttpServer provider;
  ApiBase base{provider};
  RunningApi api{base.paths};
  httplib::Client client = api.client();
};

TEST_F(ApiChecksTest, ChecksAreAddedOnlyWhenAskedFor) {
  provider.script({testing::chat_completion_reply(kCompanyReply)});
  const std::string data = R"({"inn":"7707083894","kpp":"773601001"})";
  for (const std::string path :
       {"/api/extract_company", "/api/extract_company?checks=0", "/api/extract_company?check=1"}) {
    const auto [reply, stored] = post(path);
    EXPECT_TRUE(testing::is_stored_name(stored, "_company.txt")) << path << ": " << reply;
    EXPECT_EQ(reply,
              "200 {\"data\":" + data + ",\"file_name\":\"" + stored + "\",\"success\":true}\n")
        << path;
  }
  const auto [reply, stored] = post("/api/extract_company?checks=1");
  EXPECT_EQ(reply, "200 {\"checks\":[{\"field\":\"inn\",\"message\":\"" + std::string(kInnWarning) +
                       "\"}],\"data\":" + data + ",\"file_name\":\"" + stored +
                       "\",\"success\":true}\n");
}

TEST_F(ApiChecksTest, SoundDataGivesAnEmptyListAndFailuresStayAsTheyWere) {
  provider.script({testing::chat_completion_reply(R"({"inn": "7707083893"})")});
  const Json sound = Json::parse(post("/api/extract_company?checks=1").first.substr(4));
  EXPECT_EQ(sound["checks"], Json::array()) << sound;
  EXPECT_EQ(sound["data"], (Json{{"inn", "7707083893"}}));

  // A provider failure: the failure record alone.
  testing::ScriptedReply overloaded;
  overloaded.status = 500;
  overloaded.body = R"({"error": {"message": "overloaded"}})";
  provider.script({overloaded});
  auto failed = client.Post("/api/extract_invoice?checks=1", document());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 200);
  const Json failure = Json::parse(failed->body);
  EXPECT_EQ(failure["success"], false);
  EXPECT_FALSE(failure.contains("checks")) << failed->body;

  // No file: the refusal of every request without one.
  auto no_file = client.Post("/api/extract_company?checks=1", httplib::MultipartFormDataItems{});
  ASSERT_TRUE(no_file);
  EXPECT_EQ(no_file->status, 400);
  EXPECT_EQ(Json::parse(no_file->body), (Json{{"error", "Файл не передан"}, {"success", false}}));
}

// A company answer with every key of its schema, so that only the checks can send the model
// back to the document.
std::string whole_company(const std::string& inn) {
  Json record = Json::object();
  const Json& schema = extraction::answer_schema(*extraction::find_document_type("company"));
  for (const Json& key : schema["required"]) record[key.get<std::string>()] = "";
  record["inn"] = inn;
  return record.dump();
}

// With the setting reask on, "?checks=1" also lists the fields the model changed when it was
// asked again, an empty list when none; a reply without "?checks=1" stays the result alone.
TEST_F(ApiChecksTest, RereadFieldsComeWithTheChecksWhenReaskIsOn) {
  testing::write_file(base.paths.settings_path, Json{{"ai_provider", "openai"},
                                                     {"ai_api_key", "test-key"},
                                                     {"ai_endpoint", provider.url() + "/v1"},
                                                     {"reask", true}}
                                                    .dump());
  const std::string right = whole_company("7707083893");
  provider.script({testing::chat_completion_reply(whole_company("7707083894")),
                   testing::chat_completion_reply(right)});
  const Json reread = Json::parse(post("/api/extract_company?checks=1").first.substr(4));
  EXPECT_EQ(reread["reread"], Json::array({"inn"})) << reread;
  EXPECT_EQ(reread["checks"], Json::array());
  EXPECT_EQ(nlohmann::json(reread["data"]), nlohmann::json::parse(right)) << "member order aside";
  EXPECT_EQ(provider.request_count(), 2u);

  provider.script({testing::chat_completion_reply(right)});
  const Json unchanged = Json::parse(post("/api/extract_company?checks=1").first.substr(4));
  EXPECT_EQ(unchanged["reread"], Json::array()) << unchanged;
  const auto [plain, stored] = post("/api/extract_company");
  Json expected = {{"data", Json::parse(right)}, {"file_name", stored}, {"success", true}};
  EXPECT_EQ(plain, "200 " + nlohmann::json(expected).dump() + "\n");
  EXPECT_EQ(provider.request_count(), 4u);
}

}  // namespace
}  // namespace docextract::app
