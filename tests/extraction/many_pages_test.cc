// Documents of many pages through the pipeline, against fake providers on 127.0.0.1: what each
// provider receives of the pages asked for, and what the result says about the pages read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "extraction/type_normalizers.h"
#include "fake_provider.h"
#include "support/fake_http_server.h"
#include "support/minimal_pdf.h"
#include "text/base64.h"

namespace docextract {
namespace {

using testing::drawing_page;
using testing::FakeHttpServer;
using testing::make_pdf;
using testing::PdfPage;
using testing::RecordedRequest;
using testing::text_page;

// Stands between the prompt and the document's text; the tests join all three to compare the whole
// message exactly.
const std::string kHeading = "\n\nТекст документа:\n";

// A drawn page whose picture's width in pixels tells it apart: `points` wide at 150 dpi.
PdfPage scanned_page(int points) { return drawing_page(points, 144); }
// Points are 1/72 inch, and adding 71 before the integer division rounds up. For 100 points, 15000
// / 72 is 208.3, and 15071 / 72 gives 209; 120 points give exactly 250.
uint32_t pixels_wide(int points) { return static_cast<uint32_t>((points * 150 + 71) / 72); }

// Reads the width from the PNG header: after the 8-byte signature come the first chunk's length
// and type, then the width in bytes 16 to 19, high byte first. Data that is too short or lacks the
// signature gives 0, which matches no expected width.
uint32_t png_width(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return 0;
  uint32_t value = 0;
  // The cast matters where char is signed: 209 is the byte 0xD1, which would otherwise extend to a
  // negative number and set all the higher bits.
  for (size_t i = 16; i < 20; ++i) value = value << 8 | static_cast<unsigned char>(png[i]);
  return value;
}

// The content of an OpenAI-style user message as "text:<text>" and "png:<width>", in order.
std::vector<std::string> outline_of(const Json& content) {
  std::vector<std::string> outline;
  for (const Json& part : content) {
    // A part that is not text is taken to be a picture with an image_url.
    if (part["type"] == "text") {
      outline.push_back("text:" + part["text"].get<std::string>());
    } else {
      // The picture is a data URL, so the base64 text starts after the first comma.
      const std::string url = part["image_url"]["url"];
      outline.push_back(
          "png:" + std::to_string(png_width(text::base64_decode(url.substr(url.find(',') + 1)))));
    }
  }
  return outline;
}

service::AIService openai_style(const std::string& provider, const FakeHttpServer& server,
                                int max_pages) {
  // The address settings of all three providers are filled in, so the provider name alone selects
  // one. The llama address goes without the /v1 that the other two have.
  service::AIService ai(Json{{"ai_provider", provider},
                             {"ai_model", "gpt-4o"},
                             {"ai_endpoint", server.url() + "/v1"},
                             {"ai_endpoint_lmstudio", server.url() + "/v1"},
                             {"ai_endpoint_llama", server.url()},
                             {"max_pages", max_pages}});
  return ai;
}

TEST(ManyPages, SevenTextPagesReachTheModelUnderTheirHeadings) {
  testing::FakeProvider provider;
  provider.reply_with("{}");
  std::vector<PdfPage> pages;
  std::string expected;
  for (int page = 1; page <= 7; ++page) {
    pages.push_back(text_page("Page " + std::to_string(page)));
    // The newline goes between pages only: page 1 gives "--- Страница 1 ---\nPage 1", and page 2
    // adds "\n--- Страница 2 ---\nPage 2" with nothing after it.
    if (page > 1) expected += "\n";
    expected += "--- Страница " + std::to_string(page) + " ---\nPage " + std::to_string(page);
  }
  const auto path = provider.dir.write("seven.pdf", make_pdf(pages));
  service::AIService ai = provider.service();
  // Sets the limit on the service object, as a single request would; the second half of the test
  // passes it through the settings instead.
  ai.max_pages = 7;
  const service::ExtractionResult result = ai.extract_invoice(path.string());
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(provider.last_prompt(),
            service::AIService::_get_invoice_prompt() + kHeading + expected);
  EXPECT_EQ(result.pages.read, 7);
  EXPECT_EQ(result.pages.total, 7);
  EXPECT_EQ(result.page_notice, "");

  // The setting gives the same reading as the request's own number.
  const service::ExtractionResult by_setting =
      openai_style("openai", provider.server, 7).extract_invoice(path.string());
  ASSERT_TRUE(by_setting.success) << by_setting.error;
  // last_prompt() reads the newest request, so this checks the second extraction and not the first
  // one again.
  EXPECT_EQ(provider.last_prompt(),
            service::AIService::_get_invoice_prompt() + kHeading + expected);
}

TEST(ManyPages, ScannedAndMixedPagesGoInPageOrderToEveryOpenAiStyleProvider) {
  struct Case {
    const char* what;
    std::vector<PdfPage> pages;
    std::vector<std::string> outline;  // after the prompt
  };
  // Text between two pictures forms one part. In the mixed case the heading of page 2 therefore
  // ends the part that holds Alpha, right before its picture, and page 3 opens a new part.
  const Case cases[] = {
      {"four scanned pages",
       {scanned_page(100), scanned_page(110), scanned_page(120), scanned_page(130)},
       {"text:--- Страница 1 ---", "png:" + std::to_string(pixels_wide(100)),
        "text:--- Страница 2 ---", "png:" + std::to_string(pixels_wide(110)),
        "text:--- Страница 3 ---", "png:" + std::to_string(pixels_wide(120)),
        "text:--- Страница 4 ---", "png:" + std::to_string(pixels_wide(130))}},
      {"text, scan, text",
       {text_page("Alpha"), scanned_page(100), text_page("Charlie")},
       {"text:--- Страница 1 ---\nAlpha\n--- Страница 2 ---",
        "png:" + std::to_string(pixels_wide(100)), "text:--- Страница 3 ---\nCharlie"}},
  };
  for (const Case& c : cases) {
    for (const std::string provider : {"openai", "lmstudio", "llama"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + provider);
      // A new server for each run keeps its request log separate, so the count of one and
      // requests()[0] below belong to this provider.
      FakeHttpServer server;
      server.script({testing::chat_completion_reply("{\"inn\": \"7707083893\"}")});
      testing::TempDir dir;
      const auto path = dir.write("pages.pdf", make_pdf(c.pages));
      // The limit of 20 is above the page count of both cases, so no page is left out.
      const service::ExtractionResult result =
          openai_style(provider, server, 20).extract_company(path.string());
      ASSERT_TRUE(result.success) << result.error;
      EXPECT_EQ(result.data, (Json{{"inn", "7707083893"}}));
      // Must hold before requests()[0] is read; it also shows that all pages travel in a single
      // request.
      ASSERT_EQ(server.request_count(), 1u);
      const Json content = server.requests()[0].json()["messages"][0]["content"];
      // The prompt is a part of its own, ahead of the first page heading.
      std::vector<std::string> expected = {"text:" + service::AIService::_get_company_prompt()};
      expected.insert(expected.end(), c.outline.begin(), c.outline.end());
      EXPECT_EQ(outline_of(content), expected);
      EXPECT_EQ(result.pages.read, static_cast<int>(c.pages.size()));
    }
  }
}

TEST(ManyPages, AThreePageTiffSendsThreePictures) {
  testing::TempDir dir;
  const std::string path = (dir / "stack.tiff").string();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  // The widths identify the pages: 21, 22 and 23 must come back unchanged and in this order.
  for (const uint32_t width : {21u, 22u, 23u}) {
    // The tags are set again for each page, because TIFFWriteDirectory starts the next one with a
    // fresh directory.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // One 8-bit sample per pixel makes a row exactly width bytes long.
    const std::vector<uint8_t> row(width, 100);
    for (uint32_t y = 0; y < 4; ++y)
      TIFFWriteScanline(tiff, const_cast<uint8_t*>(row.data()), y, 0);
    // Ends the current page; without it the three pages would not be separate directories.
    TIFFWriteDirectory(tiff);
  }
  // The file has to be closed, and so fully written, before the service opens it by path.
  TIFFClose(tiff);
  FakeHttpServer server;
  server.script({testing::chat_completion_reply("{}")});
  const service::ExtractionResult result = openai_style("openai", server, 5).extract_passport(path);
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(
      outline_of(server.requests()[0].json()["messages"][0]["content"]),
      (std::vector<std::string>{"text:" + service::AIService::_get_passport_prompt(),
                                "text:--- Страница 1 ---", "png:21", "text:--- Страница 2 ---",
                                "png:22", "text:--- Страница 3 ---", "png:23"}));
  // The limit of 5 is above the three pages, and the total reports what the file has.
  EXPECT_EQ(result.pages.total, 3);
}

TEST(ManyPages, TextCutByTheModelsLimitSaysInWhichPageItStops) {
  testing::FakeProvider provider;
  provider.reply_with("{}");
  std::string lines;
  // Each line is 121 characters with its newline, so a page holds about 12100. Two pages make
  // about 24200 and three about 36300, which puts the 30000 limit inside page 3.
  for (int i = 0; i < 100; ++i) lines += std::string(119, 'x') + ".\n";
  const PdfPage page = text_page(lines, 1400, 2000);
  const auto path = provider.dir.write("long.pdf", make_pdf({page, page, page, page, page}));
  service::AIService ai = provider.service();
  ai.max_pages = 4;
  const service::ExtractionResult result = ai.extract_company(path.string());
  ASSERT_TRUE(result.success) << result.error;
  // Page 4 was asked for but lies wholly behind the cut, so it does not count as read. The total
  // is the document's 5 pages, while the notice counts against the 4 asked for.
  EXPECT_EQ(result.pages.read, 3);
  EXPECT_EQ(result.pages.total, 5);
  EXPECT_EQ(result.page_notice,
            "Модель получает не больше 30000 знаков текста документа: текст обрезан на странице 3 "
            "из 4.");
}

// Plays the whole GigaChat exchange over TLS: token, upload, chat and delete, each on its own
// path. Every upload is answered with the same file id, so the tests tell pages apart by heading
// and count uploads, not ids.
class ManyPagesGigaChat : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto reply = [](const Json& body) {
      testing::ScriptedReply scripted;
      scripted.body = body.dump();
      return scripted;
    };
    server_.script_path("/api/v2/oauth",
                        {reply({{"access_token", "t"}, {"expires_at", 1893456000000}})});
    server_.script_path("/api/v1/files", {reply({{"id", kFileId}, {"object", "file"}})});
    server_.script_path("/api/v1/chat/completions", {testing::chat_completion_reply("{}")});
    server_.script_path(std::string("/api/v1/files/") + kFileId + "/delete",
                        {reply({{"id", kFileId}, {"deleted", true}})});
  }

  service::AIService service(int max_pages) const {
    service::AIService ai(
        Json{{"ai_provider", "gigachat"}, {"ai_api_key", "key"}, {"max_pages", max_pages}});
    ai.gigachat_options.oauth_url = server_.url() + "/api/v2/oauth";
    ai.gigachat_options.api_base = server_.url() + "/api/v1";
    // The fake server presents a fixture certificate, so the client gets the extra CA file to
    // check it against.
    ai.gigachat_options.extra_ca_file = testing::fixture("tls/ca_a.pem").string();
    return ai;
  }

  // The uploads and the chat's messages of what the service received.
  std::pair<std::vector<const RecordedRequest*>, Json> received(
      const std::vector<RecordedRequest>& requests) const {
    std::vector<const RecordedRequest*> uploads;
    Json messages;
    for (const RecordedRequest& request : requests) {
      if (request.path == "/api/v1/files") uploads.push_back(&request);
      // If there are several chat requests the last one wins; with none, messages stays null and
      // its size is 0.
      if (request.path == "/api/v1/chat/completions") messages = request.json()["messages"];
    }
    return {uploads, messages};
  }

  static constexpr const char* kFileId = "6a1e2f7b-8c9d-4e11-9a1e-0b7d4c553f6c";
  FakeHttpServer server_{testing::TlsFiles{testing::fixture("tls/server_a.pem").string(),
                                           testing::fixture("tls/server_a.key").string()}};
  testing::TempDir dir_;
};

TEST_F(ManyPagesGigaChat, FourScannedPagesAreFourAttachmentsAndTheLimitIsTold) {
  std::vector<PdfPage> pages;
  for (int i = 0; i < 12; ++i) pages.push_back(scanned_page(100 + i));
  const auto path = dir_.write("twelve.pdf", make_pdf(pages));

  const service::ExtractionResult four = service(4).extract_company(path.string());
  ASSERT_TRUE(four.success) << four.error;
  auto [uploads, messages] = received(server_.requests());
  ASSERT_EQ(uploads.size(), 4u);
  // One message for each page, then the prompt.
  ASSERT_EQ(messages.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(messages[i]["content"], "--- Страница " + std::to_string(i + 1) + " ---");
    // Each page's message carries its own heading and exactly one attachment.
    EXPECT_EQ(messages[i]["attachments"], Json::array({kFileId}));
  }
  // Comparing the whole object also shows that the closing prompt message has no attachments
  // member.
  EXPECT_EQ(messages[4],
            (Json{{"role", "user"}, {"content", service::AIService::_get_company_prompt()}}));
  EXPECT_EQ(four.pages.read, 4);
  // Stopping at the number asked for gives no notice, although the document has 12 pages.
  EXPECT_EQ(four.page_notice, "");

  // Twelve asked: GigaChat takes ten pictures in one request, and the result says so.
  const size_t before = server_.request_count();
  const service::ExtractionResult twelve = service(12).extract_company(path.string());
  ASSERT_TRUE(twelve.success) << twelve.error;
  const std::vector<RecordedRequest> all = server_.requests();
  auto [later_uploads, later_messages] =
      received(std::vector<RecordedRequest>(all.begin() + static_cast<long>(before), all.end()));
  EXPECT_EQ(later_uploads.size(), 10u);
  // Ten pages and the closing prompt.
  EXPECT_EQ(later_messages.size(), 11u);
  EXPECT_EQ(twelve.pages.read, 10);
  EXPECT_EQ(twelve.pages.total, 12);
  EXPECT_EQ(twelve.page_notice,
            "GigaChat принимает не больше 10 изображений в одном запросе: прочитаны страницы 1–10 "
            "из 12.");
  // The page counts are not part of to_json(); with_pages adds them, and the notice goes inside
  // the same member.
  EXPECT_EQ(service::with_pages(to_json(twelve), twelve)["pages"],
            (Json{{"read", 10}, {"total", 12}, {"notice", twelve.page_notice}}));
}

// The places of work of a book read page by page are kept once each, whichever page named
// them, and ordered as always.
TEST(ManyPagesEtk, APlaceNamedTwiceIsKeptOnce) {
  struct Case {
    const char* what;
    Json places;
    Json expected;
  };
  const auto place = [](const char* period, const char* name) {
    return Json{{"период_работы", period}, {"место_работы", name}};
  };
  // Spacing in a name does not make a new place. Where a page break cut an entry, the known end
  // date replaces "по настоящее время" and the longer name is kept; an entry without a period
  // gives way to the dated one. An equal start date alone is not enough to merge, as the last case
  // shows.
  const Case cases[] = {
      {"read from two pages",
       Json::array({place("01.02.2015 - 31.12.2019", "ООО Ромашка"),
                    place("01.02.2015 - 31.12.2019", " ООО  Ромашка ")}),
       Json::array({place("01.02.2015 - 31.12.2019", "ООО Ромашка")})},
      {"cut by a page break: the end and the name's tail on the next page",
       Json::array({place("01.03.2021 - по настоящее время", "ООО Ромашка"),
                    place("01.02.2015 - 31.12.2019", "АО Север"),
                    place("01.03.2021 - 15.06.2023", "ООО Ромашка и партнёры")}),
       Json::array({place("01.03.2021 - 15.06.2023", "ООО Ромашка и партнёры"),
                    place("01.02.2015 - 31.12.2019", "АО Север")})},
      {"the same name without its period",
       Json::array({place("", "АО Север"), place("01.02.2015 - 31.12.2019", "АО Север")}),
       Json::array({place("01.02.2015 - 31.12.2019", "АО Север")})},
      {"two places begun the same day stay two",
       Json::array({place("01.02.2015 - 31.12.2019", "АО Север"),
                    place("01.02.2015 - 31.12.2016", "ООО Юг")}),
       Json::array({place("01.02.2015 - 31.12.2019", "АО Север"),
                    place("01.02.2015 - 31.12.2016", "ООО Юг")})},
  };
  for (const Case& c : cases) {
    Json record{{"места_работы", c.places}};
    // Works on the record in place, here without a provider, so a failure points at the merging
    // itself.
    extraction::normalize_etk_pages(record);
    EXPECT_EQ(record["места_работы"], c.expected) << c.what;
  }

  // Through the provider: only a book read page by page is merged.
  testing::FakeProvider provider;
  const auto path =
      provider.dir.write("etk.pdf", make_pdf({text_page("Etk one"), text_page("Etk two")}));
  // The reply is the same for both calls below, so only the page limit can make their results
  // differ.
  provider.reply_with(Json{{"места_работы", cases[0].places}}.dump());
  service::AIService ai = provider.service();
  // With the page limit left at its default the duplicate stays, so both entries come through.
  EXPECT_EQ(ai.extract_etk(path.string()).data["места_работы"].size(), 2u);
  ai.max_pages = 2;
  // Two pages are now read, and the two entries collapse into the one expected by the first case.
  EXPECT_EQ(ai.extract_etk(path.string()).data["места_работы"], cases[0].expected);
}

}  // namespace
}  // namespace docextract
