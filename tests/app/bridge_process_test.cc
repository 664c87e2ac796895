#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "bridge_fixture.h"
#include "support/minimal_pdf.h"
#include "support/stored_name.h"
#include "text/base64.h"

namespace docextract::testing {
namespace {

using app::py_process_base64;

Json call(const BridgeFixture& fixture, const std::string& base64_data,
          const std::string& file_name, const std::string& doc_type) {
  return py_process_base64(
      fixture.context,
      {{"base64_data", base64_data}, {"file_name", file_name}, {"doc_type", doc_type}});
}

// The text of the single user message the provider received.
std::string prompt_sent(const FakeHttpServer& provider) {
  const auto requests = provider.requests();
  if (requests.size() != 1) return "<" + std::to_string(requests.size()) + " requests>";
  return requests[0].json()["messages"][0]["content"].get<std::string>();
}

struct RefusedCase {
  const char* label;
  std::string base64_data;
  std::string file_name;
  std::string doc_type;
  Json expected;  // the exact record; null: any failure record
};

class ProcessRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Every refusal comes back as a record, reaches no model, and leaves no copy in uploads.
TEST_P(ProcessRefusedTest, GivesFailureRecordAndLeavesNoCopy) {
  const RefusedCase& c = GetParam();
  BridgeFixture fixture;
  FakeHttpServer provider;
  provider.script({chat_completion_reply(R"({"inn": "1"})")});
  fixture.use_provider(provider);

  const Json result = call(fixture, c.base64_data, c.file_name, c.doc_type);

  if (c.expected.is_null()) {
    EXPECT_EQ(result["success"], false) << result;
    EXPECT_TRUE(result["error"].is_string() && !result["error"].get<std::string>().empty())
        << result;
  } else {
    EXPECT_EQ(result, c.expected);
  }
  EXPECT_EQ(provider.request_count(), 0u);
  EXPECT_TRUE(fixture.uploads_left().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessRefusedTest,
    ::testing::Values(
        RefusedCase{"UnknownType", text::base64_encode("ИНН 7701"), "a.txt", "contract",
                    Json{{"success", false}, {"error", "Неизвестный тип документа"}}},
        RefusedCase{"NoExtension", text::base64_encode("ИНН 7701"), "README", "company",
                    Json{{"success", false},
                         {"error", "Неподдерживаемый формат файла: "},
                         {"kind", "document"}}},
        RefusedCase{"DotFileHasNoExtension", text::base64_encode("x"), ".txt", "company",
                    Json{{"success", false},
                         {"error", "Неподдерживаемый формат файла: "},
                         {"kind", "document"}}},
        RefusedCase{"RejectedExtension", text::base64_encode("x"), "a.EXE", "company", Json()},
        RefusedCase{"NonAsciiInBase64", "SU5O\xD0\x98", "a.txt", "company", Json()},
        RefusedCase{"MissingPadding", "SU5OMQ", "a.txt", "company", Json()}),
    [](const auto& info) { return std::string(info.param.label); });

// A reply without JSON data is still a success (the API's record), but the window is given
// the beginning of what the model said instead, so that it can show why nothing was found;
// and a document read as text comes with the beginning of that text, for the preview.
TEST(ProcessBase64Test, AReplyWithoutDataCarriesTheModelsTextForTheWindow) {
  BridgeFixture fixture;
  FakeHttpServer provider;
  const std::string refusal = "Извините, на изображении нет реквизитов. " + std::string(3000, 'x');
  provider.script({chat_completion_reply(refusal), chat_completion_reply(R"({"inn": "7701"})")});
  fixture.use_provider(provider);

  const Json empty = call(fixture, text::base64_encode("нет данных"), "a.txt", "company");
  ASSERT_EQ(empty["success"], true) << empty;
  EXPECT_EQ(empty["data"], Json::object());
  EXPECT_EQ(empty["reply"], refusal.substr(0, refusal.find('x')) + std::string(2000 - 41, 'x'));

  const Json found = call(fixture, text::base64_encode("ИНН 7701"), "a.txt", "company");
  EXPECT_EQ(found["data"], Json::parse(R"({"inn": "7701"})"));
  EXPECT_FALSE(found.contains("reply"));
  // The text the program read, for the window's preview.
  EXPECT_EQ(empty["document_text"], "нет данных");
  EXPECT_EQ(found["document_text"], "ИНН 7701");
}

TEST(ProcessBase64Test, MissingOrNonTextArgumentsGiveFailureRecords) {
  BridgeFixture fixture;
  for (const Json& args :
       {Json::object(), Json{{"base64_data", 1}, {"file_name", "a.txt"}, {"doc_type", "company"}},
        Json::array()}) {
    const Json result = py_process_base64(fixture.context, args);
    EXPECT_EQ(result["success"], false) << args;
    EXPECT_TRUE(result["error"].is_string()) << args;
    // A call the page made wrongly is not a bad document: the window must not offer to
    // check the file.
    EXPECT_FALSE(result.contains("kind")) << result;
  }
  EXPECT_TRUE(fixture.uploads_left().empty());
}

TEST(ProcessBase64Test, TextDocumentWithLineBrokenBase64ReachesModelAndCopyIsRemoved) {
  BridgeFixture fixture;
  FakeHttpServer provider;
  provider.script({chat_completion_reply(R"(```json
{"invoice_number": "42", "items": []}
```)")});
  fixture.use_provider(provider);
  std::string encoded = text::base64_encode("Счёт на оплату № 42 от 01.02.2024");
  for (size_t at = 16; at < encoded.size(); at += 17) encoded.insert(at, "\r\n");

  const Json result = call(fixture, encoded, "счёт.txt", "invoice");

  ASSERT_EQ(result["success"], true) << result;
  EXPECT_EQ(result["data"], Json::parse(R"({"invoice_number": "42", "items": []})"));
  // The result names the stored copy, not the page's file name.
  EXPECT_TRUE(testing::is_stored_name(result["file_name"].get<std::string>(), ".txt"))
      << result["file_name"];
  EXPECT_NE(prompt_sent(provider).find("Счёт на оплату № 42 от 01.02.2024"), std::string::npos);
  EXPECT_TRUE(fixture.uploads_left().empty());
}

TEST(ProcessBase64Test, UpperCasePdfExtensionIsKeptAndReadAsPdf) {
  BridgeFixture fixture;
  FakeHttpServer provider;
  provider.script({chat_completion_reply(R"({"company_name": "Romashka"})")});
  fixture.use_provider(provider);

  const Json result = call(fixture, text::base64_encode(make_pdf({text_page("INN 7701234567")})),
                           "SCAN.PDF", "company");

  ASSERT_EQ(result["success"], true) << result;
  EXPECT_TRUE(testing::is_stored_name(result["file_name"].get<std::string>(), ".PDF"))
      << result["file_name"];
  const std::string prompt = prompt_sent(provider);
  EXPECT_NE(prompt.find("INN 7701234567"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("%PDF"), std::string::npos);
  EXPECT_TRUE(fixture.uploads_left().empty());
}

TEST(ProcessBase64Test, ProviderFailureComesBackAsRecordAndCopyIsRemoved) {
  BridgeFixture fixture;
  FakeHttpServer provider;
  ScriptedReply refusal;
  refusal.status = 401;
  refusal.body = R"({"error": {"message": "Incorrect API key"}})";
  provider.script({refusal});
  fixture.use_provider(provider);

  const Json result = call(fixture, text::base64_encode("ИНН 7701"), "a.txt", "company");

  EXPECT_EQ(result["success"], false) << result;
  EXPECT_FALSE(result.contains("file_name"));
  EXPECT_FALSE(result.contains("checks"));
  EXPECT_NE(result["error"].get<std::string>().find("Incorrect API key"), std::string::npos)
      << result;
  EXPECT_TRUE(fixture.uploads_left().empty());
}

TEST(ProcessBase64Test, MissingUploadFolderGivesFailureRecord) {
  BridgeFixture fixture;
  std::filesystem::remove(fixture.context.paths.upload_dir);

  const Json result = call(fixture, text::base64_encode("x"), "a.txt", "company");

  EXPECT_EQ(result["success"], false) << result;
  EXPECT_FALSE(std::filesystem::exists(fixture.context.paths.upload_dir));
}

TEST(ProcessBase64Test, AStoppedDocumentAbortsTheModelCallAndLeavesNoCopy) {
  BridgeFixture fixture;
  FakeHttpServer provider;
  ScriptedReply slow = chat_completion_reply(R"({"inn": "7707083893"})");
  slow.delay = std::chrono::minutes(2);
  provider.script({slow});
  fixture.use_provider(provider);
  std::stop_source stop;
  fixture.context.cancelled = stop.get_token();

  const auto started = std::chrono::steady_clock::now();
  std::thread user([&] {
    while (provider.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();  // the user pressed «Остановить» while the model was reading
  });
  const Json result = call(fixture, text::base64_encode("ООО «Ромашка»"), "карта.txt", "company");
  user.join();

  EXPECT_EQ(result["success"], false) << result;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  EXPECT_TRUE(fixture.uploads_left().empty());
}

// The window learns which pages were read, and may ask for more than the setting says (its
// «Прочитать все страницы»); a number outside 1 to 20 is refused before anything is read.
TEST(ProcessBase64Test, PagesReadAreToldAndTheCallMayAskForMore) {
  BridgeFixture fixture;
  FakeHttpServer provider;
  provider.script({chat_completion_reply(R"({"inn": "7707083893"})")});
  fixture.use_provider(provider);
  std::vector<PdfPage> pages;
  for (const char* word : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) {
    pages.push_back(text_page(word));
  }
  const std::string pdf = text::base64_encode(make_pdf(pages));
  const Json base = {{"base64_data", pdf}, {"file_name", "a.pdf"}, {"doc_type", "company"}};

  const Json first = py_process_base64(fixture.context, base);
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["pages"], (Json{{"read", 3}, {"total", 5}}));
  EXPECT_FALSE(first.contains("page_notice"));

  Json all = base;
  all["pages"] = 20;
  const Json again = py_process_base64(fixture.context, all);
  ASSERT_EQ(again["success"], true) << again;
  EXPECT_EQ(again["pages"], (Json{{"read", 5}, {"total", 5}}));
  EXPECT_NE(provider.requests().back().body.find("Echo"), std::string::npos);

  for (const Json& bad : {Json(0), Json(21), Json("5"), Json(2.5)}) {
    Json wrong = base;
    wrong["pages"] = bad;
    const Json refused = py_process_base64(fixture.context, wrong);
    EXPECT_EQ(refused, (Json{{"success", false},
                             {"error", "Аргумент pages должен быть целым числом от 1 до 20"}}))
        << bad;
  }
  EXPECT_EQ(provider.request_count(), 2u);
  EXPECT_TRUE(fixture.uploads_left().empty());
}

}  // namespace
}  // namespace docextract::testing
