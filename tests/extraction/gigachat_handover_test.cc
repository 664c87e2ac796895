// What the pipeline hands GigaChat for pictures: the stored image itself, or a temporary PNG
// of a rendered PDF page or of a picture in a format GigaChat does not take, gone once the
// extraction ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <ranges>
#include <string>
#include <vector>

#include "extraction/gigachat_attachment.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/minimal_pdf.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace docextract {
namespace {

using extraction::kGigaChatMaxImageBytes;
using extraction::prepare_gigachat_attachment;
using testing::FakeHttpServer;
using testing::fixture;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TempDir;

constexpr const char* kLimits = "GigaChat принимает изображения JPEG, PNG, TIFF и BMP до 15 МБ; ";
constexpr const char* kFileId = "6a1e2f7b-8c9d-4e11-9a1e-0b7d4c553f6c";

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    names.push_back(item.path().filename().string());
  }
  return names;
}

ScriptedReply status_reply(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

ScriptedReply json_reply(const Json& body) { return status_reply(200, body.dump()); }

class GigaChatHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.script_path("/api/v2/oauth",
                        {json_reply({{"access_token", "t"}, {"expires_at", 1893456000000}})});
    server_.script_path("/api/v1/files", {json_reply({{"id", kFileId}, {"object", "file"}})});
    server_.script_path("/api/v1/chat/completions",
                        {testing::chat_completion_reply("{\"ФИО\": \"Иванов\"}")});
    server_.script_path(std::string("/api/v1/files/") + kFileId + "/delete",
                        {json_reply({{"id", kFileId}, {"deleted", true}})});
  }

  service::AIService service() const {
    service::AIService svc(Json{{"ai_provider", "gigachat"}, {"ai_api_key", "key"}});
    svc.gigachat_options.oauth_url = server_.url() + "/api/v2/oauth";
    svc.gigachat_options.api_base = server_.url() + "/api/v1";
    svc.gigachat_options.extra_ca_file = fixture("tls/ca_a.pem").string();
    return svc;
  }

  // The file of the latest upload.
  const RecordedRequest::Part* uploaded_file() const {
    for (const RecordedRequest& request : std::views::reverse(uploads_)) {
      for (const auto& part : request.parts) {
        if (part.name == "file") return &part;
      }
    }
    return nullptr;
  }

  void collect_uploads() {
    uploads_.clear();
    for (const RecordedRequest& request : server_.requests()) {
      if (request.path == "/api/v1/files") uploads_.push_back(request);
    }
  }

  FakeHttpServer server_{testing::TlsFiles{fixture("tls/server_a.pem").string(),
                                           fixture("tls/server_a.key").string()}};
  TempDir dir_;
  std::vector<RecordedRequest> uploads_;
};

TEST_F(GigaChatHandoverTest, StoredImageIsUploadedAsItIs) {
  const std::string bytes("\xff\xd8\xff\xe0 jpeg \0 bytes", 17);
  auto path = dir_.write("a1b2_паспорт.jpg", bytes);

  service::ExtractionResult result = service().extract_passport(path.string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.data, (Json{{"ФИО", "Иванов"}}));
  EXPECT_EQ(result.warning, "") << "the upload was deleted";
  collect_uploads();
  const auto* file = uploaded_file();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "a1b2_паспорт.jpg");
  EXPECT_EQ(file->content, bytes);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"a1b2_паспорт.jpg"});
}

TEST_F(GigaChatHandoverTest, RenderedPdfPageGoesAsTemporaryPngThatIsDeletedAfterwards) {
  auto path = dir_.write("scan.pdf", testing::make_pdf({testing::PdfPage{200, 100, "", true}}));

  service::ExtractionResult result = service().extract_company(path.string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.file_name, "scan.pdf");
  collect_uploads();
  const auto* file = uploaded_file();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->content.starts_with("\x89PNG\r\n\x1a\n")) << "the page, not the PDF";
  EXPECT_TRUE(file->filename.ends_with(".png"));
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"scan.pdf"});

  // Also when the service fails after the upload.
  server_.script_path("/api/v1/chat/completions", {status_reply(500, "{\"message\":\"сбой\"}")});
  result = service().extract_company(path.string());
  EXPECT_FALSE(result.success);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"scan.pdf"});
}

// GigaChat's file store takes JPEG, PNG, TIFF and BMP: a GIF or WebP goes as a temporary PNG
// of the same pixels, which is gone afterwards; a TIFF goes as it is.
TEST_F(GigaChatHandoverTest, GifAndWebPAreUploadedAsPngAndTiffAsItIs) {
  for (const char* name : {"scan.gif", "scan.webp"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    auto path = dir.write(std::string("a1_") + name, testing::picture(name));
    service::ExtractionResult result = service().extract_passport(path.string());
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.file_name, path.filename().string());
    collect_uploads();
    const auto* file = uploaded_file();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->filename.ends_with(".png")) << file->filename;
    EXPECT_TRUE(testing::is_pattern_png(file->content));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{path.filename().string()});
  }

  const std::string tiff = testing::picture("two_pages.tiff");
  auto path = dir_.write("a1_scan.tiff", tiff);
  ASSERT_TRUE(service().extract_passport(path.string()).success);
  collect_uploads();
  const auto* file = uploaded_file();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "a1_scan.tiff");
  EXPECT_EQ(file->content, tiff);
}

// A file GigaChat keeps after the reply does not change the result; the warning rides along
// beside it and stays out of the record the HTTP API sends.
TEST_F(GigaChatHandoverTest, UndeletedUploadGivesAWarningOutsideTheJson) {
  server_.script_path(std::string("/api/v1/files/") + kFileId + "/delete",
                      {status_reply(500, "{\"message\":\"сбой\"}")});
  auto path = dir_.write("a1_паспорт.jpg", testing::picture("scan.jpg"));

  service::ExtractionResult result = service().extract_passport(path.string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_NE(result.warning.find(kFileId), std::string::npos) << result.warning;
  EXPECT_TRUE(result.warning.starts_with("Предупреждение: GigaChat не удалил")) << result.warning;
  EXPECT_EQ(
      to_json(result),
      (Json{{"success", true}, {"data", {{"ФИО", "Иванов"}}}, {"file_name", "a1_паспорт.jpg"}}));
}

TEST(GigaChatAttachment, SizeLimitAndTemporaryPage) {
  TempDir dir;
  // A stored picture of exactly the limit, and one of a byte more.
  const std::string stored =
      dir.write("scan.png", std::string(kGigaChatMaxImageBytes, 'A')).string();
  const std::string larger =
      dir.write("large.png", std::string(kGigaChatMaxImageBytes + 1, 'A')).string();
  service::DocumentPayload at_limit{"image", {}, "scan.png", "image/png", {.path = stored}};
  service::DocumentPayload over_limit{"image", {}, "large.png", "image/png", {.path = larger}};

  auto accepted = prepare_gigachat_attachment(stored, at_limit);
  EXPECT_EQ(accepted.error, "");
  EXPECT_EQ(accepted.file_path, stored);

  auto refused = prepare_gigachat_attachment(larger, over_limit);
  EXPECT_FALSE(refused.file_path.has_value());
  EXPECT_TRUE(refused.error.starts_with(kLimits)) << refused.error;

  // A picture in a format the store does not take is refused, should one get this far.
  for (const char* type : {"image/gif", "image/webp"}) {
    auto gif = prepare_gigachat_attachment(
        stored, service::DocumentPayload{"image", {}, "scan.png", type, {.path = stored}});
    EXPECT_FALSE(gif.file_path.has_value()) << type;
    EXPECT_TRUE(gif.error.starts_with(kLimits)) << gif.error;
  }

  // A page rendered from a PDF is written beside the stored document and removed with the
  // attachment.
  const std::string png("\x89PNG\r\n\x1a\n\0page", 13);
  std::filesystem::path page_path;
  {
    auto page = prepare_gigachat_attachment(
        (dir / "scan.pdf").string(),
        service::DocumentPayload{"image", {}, "scan.pdf", "image/png", {.bytes = png}});
    ASSERT_EQ(page.error, "");
    ASSERT_TRUE(page.file_path.has_value());
    page_path = *page.file_path;
    EXPECT_EQ(page_path.parent_path(), dir.path());
    EXPECT_EQ(page_path.extension(), ".png");
    EXPECT_EQ(testing::read_file(page_path), png);
    EXPECT_EQ((std::filesystem::status(page_path).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_FALSE(std::filesystem::exists(page_path));

  // A folder that cannot take the page gives a message, no exception.
  auto unwritable = prepare_gigachat_attachment(
      (dir / "missing" / "scan.pdf").string(),
      service::DocumentPayload{"image", {}, "scan.pdf", "image/png", {.bytes = png}});
  EXPECT_FALSE(unwritable.file_path.has_value());
  EXPECT_TRUE(unwritable.error.starts_with("Не удалось подготовить изображение"))
      << unwritable.error;
}

}  // namespace
}  // namespace docextract
