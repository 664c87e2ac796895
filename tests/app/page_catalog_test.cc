// The catalog module as the window's page receives it must hold the program's own tables.
#include "app/page_catalog.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <sstream>

#include "app/page_server.h"
#include "extraction/document_types.h"
#include "intake/accepted_formats.h"
#include "service/page_reading.h"
#include "service/settings.h"
#include "support/temp_dir.h"

namespace docextract::testing {
namespace {

// `export const NAME = Object.freeze(<JSON>);` lines → NAME → JSON.
std::map<std::string, Json> exports_of(const std::string& module) {
  const std::string head = "export const ";
  const std::string open = " = Object.freeze(";
  const std::string close = ");";
  std::map<std::string, Json> exports;
  std::istringstream lines(module);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(head)) continue;
    const size_t name_end = line.find(open);
    EXPECT_NE(name_end, std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(close)) << line;
    if (name_end == std::string::npos || !line.ends_with(close)) continue;
    const size_t value_at = name_end + open.size();
    exports[line.substr(head.size(), name_end - head.size())] =
        Json::parse(line.substr(value_at, line.size() - close.size() - value_at));
  }
  return exports;
}

TEST(PageCatalogTest, ServedModuleHoldsTheProgramsTables) {
  TempDir web;
  web.write("index.html", "<!doctype html>");
  app::PageServer server(web.path(), "token", [](const std::string&, const Json&, std::stop_token) {
    return std::optional<Json>();
  });
  server.start(0);
  httplib::Client client("127.0.0.1", server.port());
  const auto reply = client.Get(app::kPageCatalogPath);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(reply->body, app::page_catalog_module());

  Json types = Json::array();
  for (const auto& type : extraction::document_types()) types.push_back(type.key);
  Json extensions = Json::array();
  for (std::string_view extension : intake::accepted_extensions()) {
    extensions.push_back(extension);
  }
  Json images = Json::array();
  for (const intake::ImageType& type : intake::image_types()) images.push_back(type.extension);
  // The largest document the window accepts still fits into one bridge call as Base64.
  const std::map<std::string, Json> exports = exports_of(reply->body);
  ASSERT_TRUE(exports.count("MAX_DOCUMENT_BYTES"));
  const size_t max_document = exports.at("MAX_DOCUMENT_BYTES").get<size_t>();
  EXPECT_GT(max_document, size_t{100} * 1024 * 1024);
  EXPECT_LE((max_document + 2) / 3 * 4 + 64 * 1024, app::kBridgePayloadMax);
  const std::map<std::string, Json> expected = {
      {"MAX_DOCUMENT_BYTES", max_document},
      {"SETTING_DEFAULTS", service::default_settings()},
      {"OPTIONAL_SETTING_DEFAULTS", Json{{"gigachat_model", service::kGigaChatModelDefault},
                                         {"gigachat_scope", service::kGigaChatScopeDefault},
                                         {"max_pages", 0},
                                         {"reask", false},
                                         {"structured_output", false}}},
      {"MAX_PAGES", service::kMaxPages},
      {"DOCUMENT_TYPES", types},
      {"ACCEPTED_EXTENSIONS", extensions},
      {"IMAGE_EXTENSIONS", images},
  };
  EXPECT_EQ(exports, expected);
}

TEST(PageCatalogTest, NoStaticCopyShadowsTheGeneratedModule) {
  // A file at the same path would be served instead of the program's tables.
  const std::filesystem::path web = std::filesystem::path(DOCEXTRACT_SOURCE_DIR) / "web";
  EXPECT_FALSE(std::filesystem::exists(web / std::string(app::kPageCatalogPath).substr(1)));
}

}  // namespace
}  // namespace docextract::testing
