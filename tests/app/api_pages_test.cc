// "?pages=N" on an extraction route: N pages of a PDF or a TIFF are read and the reply says how
// many reached the model; a value that is not a whole number from 1 to 20 is refused before
// anything is read; without the parameter every reply is byte for byte what it was.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "api_test_support.h"
#include "support/fake_http_server.h"
#include "support/minimal_pdf.h"

namespace docextract::app {
namespace {

using testing::FakeHttpServer;
using testing::text_page;

httplib::MultipartFormDataItems three_page_pdf() {
  return {{"file",
           testing::make_pdf({text_page("Alpha"), text_page("Bravo"), text_page("Charlie")}),
           "scan.pdf", "application/pdf"}};
}

class ApiPagesTest : public ::testing::Test {
 protected:
  FakeHttpServer provider;
  ApiBase base{provider};
  RunningApi api{base.paths};
  httplib::Client client = api.client();
};

TEST_F(ApiPagesTest, PagesOutsideOneToTwentyAreRefusedWith400) {
  // "Параметр pages должен быть целым числом от 1 до 20: столько страниц документа прочитать"
  const Json refusal = {{"error",
                         "Параметр pages должен быть целым числом от 1 до 20: столько страниц "
                         "документа прочитать"},
                        {"success", false}};
  for (const std::string value : {"0", "21", "x", "", "-1", "1.5", "07", "%202", "2%20", "+5"}) {
    SCOPED_TRACE("pages=" + value);
    auto res = client.Post("/api/extract_company?pages=" + value, three_page_pdf());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Json::parse(res->body), refusal);
    EXPECT_TRUE(std::filesystem::is_empty(base.paths.upload_dir));
  }
  EXPECT_EQ(provider.request_count(), 0u);
}

TEST_F(ApiPagesTest, TheReplyTellsThePagesReadOnlyWhenAskedFor) {
  provider.script({testing::chat_completion_reply(R"({"inn": "7707083893"})")});
  const auto post = [&](const std::string& path, const httplib::MultipartFormDataItems& form) {
    auto res = client.Post(path, form);
    EXPECT_TRUE(res);
    EXPECT_EQ(res ? res->status : 0, 200) << (res ? res->body : "");
    return res ? Json::parse(res->body) : Json();
  };

  const Json two = post("/api/extract_company?pages=2", three_page_pdf());
  EXPECT_EQ(two["pages"], (Json{{"read", 2}, {"total", 3}}));
  const std::string sent = provider.requests().back().json()["messages"][0]["content"];
  EXPECT_NE(sent.find("--- Страница 2 ---\nBravo"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Charlie"), std::string::npos) << sent;

  // With the field checks as well; a document without pages counts as one page.
  const Json text = post("/api/extract_company?checks=1&pages=20",
                         {{"file", "ИНН 7707083893", "card.txt", "text/plain"}});
  EXPECT_EQ(text["pages"], (Json{{"read", 1}, {"total", 1}}));
  EXPECT_EQ(text["checks"], Json::array());

  // Without the parameter: the record alone, and the first three pages as always.
  auto plain = client.Post("/api/extract_company", three_page_pdf());
  ASSERT_TRUE(plain);
  const std::string stored = Json::parse(plain->body)["file_name"];
  EXPECT_EQ(plain->body, "{\"data\":{\"inn\":\"7707083893\"},\"file_name\":\"" + stored +
                             "\",\"success\":true}\n");
  const std::string first_pages = provider.requests().back().json()["messages"][0]["content"];
  EXPECT_EQ(first_pages.find("Страница"), std::string::npos) << first_pages;
  EXPECT_NE(first_pages.find("Charlie"), std::string::npos) << first_pages;
}

}  // namespace
}  // namespace docextract::app
