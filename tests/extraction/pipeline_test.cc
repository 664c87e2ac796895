// The extraction pipeline against a fake OpenAI-compatible provider on 127.0.0.1.
#include "extraction/pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/document_types.h"
#include "fake_provider.h"
#include "intake/intake_error.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace docextract {
namespace {

using testing::FakeProvider;

const std::string kTextHeading = "\n\nТекст документа:\n";

TEST(Pipeline, LongTextIsCutToItsFirst30000CodePoints) {
  FakeProvider provider;
  provider.reply_with("{}");
  // Two-, three- and four-byte characters, so that a cut by bytes would land elsewhere.
  std::string kept;
  for (int i = 0; i < 7500; ++i) kept += "Щ€😀a";
  ASSERT_EQ(text::count_code_points(kept), 30000u);
  const std::string rest = "ХВОСТ, КОТОРЫЙ НЕ ДОЛЖЕН ДОЙТИ ДО МОДЕЛИ";
  auto path = provider.document(kept + rest);

  service::ExtractionResult result = provider.service().extract_company(path.string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(provider.last_prompt(),
            service::AIService::_get_company_prompt() + kTextHeading + kept);
}

TEST(Pipeline, ShortTextIsSentWholeAndImagesGoBesideThePrompt) {
  FakeProvider provider;
  provider.reply_with("{\"inn\": \"1\"}");
  const std::string text = "  ООО «Ромашка»\nИНН 7707083893\n";
  auto txt = provider.document(text, "card.txt");
  service::ExtractionResult result = provider.service().extract_invoice(txt.string());
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(provider.last_prompt(),
            service::AIService::_get_invoice_prompt() + kTextHeading + text);
  EXPECT_EQ(result.file_name, "card.txt");

  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  auto png = provider.dir.write("scan.PNG", bytes);
  result = provider.service().extract_company(png.string());
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.file_name, "scan.PNG");
  Json content = provider.last_content();
  ASSERT_TRUE(content.is_array());
  EXPECT_EQ(content[0]["text"], service::AIService::_get_company_prompt());
  EXPECT_EQ(content[1]["image_url"]["url"], "data:image/png;base64," + text::base64_encode(bytes));
}

TEST(Pipeline, EmptyOrZeroLikeRepliesGiveAnEmptyObject) {
  FakeProvider provider;
  auto path = provider.document("Паспорт");
  for (const std::string reply :
       {"```json\n0\n```", "```json\n[]\n```", "```json\n\"\"\n```", "```json\nfalse\n```",
        "```json\n0.0\n```", "```json\n{}\n```", "```json\nnull\n```", "Данных нет.", "",
        "{\"a\": 1} {\"b\": 2}"}) {
    SCOPED_TRACE(reply);
    provider.reply_with(reply);
    service::ExtractionResult result = provider.service().extract_passport(path.string());
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.data, Json::object());
    EXPECT_TRUE(result.data.is_object());
    EXPECT_EQ(result.file_name, "doc.txt");
  }

  // A reply whose message content is null.
  provider.server.script({testing::status_reply(
      200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":null}}]})")});
  service::ExtractionResult result = provider.service().extract_company(path.string());
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.data, Json::object());
}

TEST(Pipeline, NonObjectValuesPassWithoutNormalisation) {
  FakeProvider provider;
  auto path = provider.document("Паспорт");
  provider.reply_with("```json\n[{\"Номер_паспорта\": \"45 06 № 1\"}, 5]\n```");
  service::ExtractionResult result = provider.service().extract_passport(path.string());
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.data, Json::parse("[{\"Номер_паспорта\": \"45 06 № 1\"}, 5]"));

  provider.reply_with("```json\n\"просто текст\"\n```");
  result = provider.service().extract_passport(path.string());
  EXPECT_EQ(result.data, "просто текст");
}

TEST(Pipeline, ProviderFailureComesBackWithoutFileName) {
  FakeProvider provider;
  provider.server.script({testing::status_reply(
      401,
      R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})")});
  auto path = provider.document("Текст");

  service::ExtractionResult result = provider.service().extract_company(path.string());

  EXPECT_FALSE(result.success);
  EXPECT_FALSE(result.error.empty());
  EXPECT_TRUE(result.file_name.empty());
  Json json = to_json(result);
  EXPECT_EQ(json["success"], false);
  EXPECT_FALSE(json.contains("file_name"));
  EXPECT_FALSE(json.contains("data"));
  EXPECT_EQ(json["error"], result.error);
}

TEST(Pipeline, IntakeErrorsPassThrough) {
  FakeProvider provider;
  auto path = provider.document("x", "archive.tar.gz");
  try {
    provider.service().extract_company(path.string());
    FAIL() << "expected an intake error";
  } catch (const intake::IntakeError& e) {
    EXPECT_STREQ(e.what(), "Неподдерживаемый формат файла: .gz");
  }
  EXPECT_EQ(provider.server.request_count(), 0u);
}

TEST(ExtractionResultJson, SuccessShape) {
  service::ExtractionResult result{true, Json{{"b", 1}, {"a", 2}}, "f.txt", {}};
  EXPECT_EQ(to_json(result).dump(), R"({"success":true,"data":{"b":1,"a":2},"file_name":"f.txt"})");
  EXPECT_EQ(
      to_json(service::ExtractionResult::from_failure(service::ChatResult::fail("сбой"))).dump(),
      R"({"success":false,"error":"сбой"})");
}

// Each row of the table reaches the operation that sends its own prompt.
TEST(DocumentTypes, TableRowsInOrderReachTheirPrompts) {
  struct Row {
    std::string key;
    const std::string& (*prompt)();
  };
  const std::vector<Row> expected = {
      {"company", service::AIService::_get_company_prompt},
      {"invoice", service::AIService::_get_invoice_prompt},
      {"anketa", service::AIService::_get_anketa_prompt},
      {"passport", service::AIService::_get_passport_prompt},
      {"driver_license", service::AIService::_get_driver_license_prompt},
      {"diploma", service::AIService::_get_diploma_prompt},
      {"patent", service::AIService::_get_patent_prompt},
      {"etk", service::AIService::_get_etk_prompt},
  };
  FakeProvider provider;
  provider.reply_with("{\"k\": \"v\"}");
  auto path = provider.document("документ");
  service::AIService service = provider.service();

  auto rows = extraction::document_types();
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(rows[i].key, expected[i].key);
    EXPECT_EQ(extraction::find_document_type(expected[i].key), &rows[i]);
    service::ExtractionResult result = (service.*rows[i].operation)(path.string());
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(provider.last_prompt(), expected[i].prompt() + kTextHeading + "документ");
  }
  EXPECT_EQ(extraction::find_document_type("Company"), nullptr);
  EXPECT_EQ(extraction::find_document_type(""), nullptr);
  EXPECT_EQ(extraction::find_document_type("extract_company"), nullptr);
}

}  // namespace
}  // namespace docextract
