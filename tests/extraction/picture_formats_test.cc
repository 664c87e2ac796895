// Each provider gets pictures in the formats it takes as they are stored, byte for byte, and
// every other picture as PNG with the same pixels (a multi-page TIFF: its first page).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace docextract {
namespace {

using testing::FakeHttpServer;

struct ProviderCase {
  const char* provider;
  const char* endpoint_key;
  const char* endpoint_path;  // after the fake server's address
  std::vector<const char*> converted;
  std::vector<const char*> unchanged;
};

class PictureFormatsTest : public ::testing::TestWithParam<ProviderCase> {
 protected:
  service::AIService service() const {
    const ProviderCase& c = GetParam();
    return service::AIService(Json{{"ai_provider", c.provider},
                                   {c.endpoint_key, server_.url() + c.endpoint_path},
                                   {"ai_api_key", "k"}});
  }
  // The data URL of the picture the provider received last.
  std::string sent_url() const {
    const auto requests = server_.requests();
    if (requests.empty()) return "<no request>";
    return requests.back().json()["messages"][0]["content"][1]["image_url"]["url"];
  }

  FakeHttpServer server_;
  testing::TempDir dir_;
};

TEST_P(PictureFormatsTest, RefusedFormatsArriveAsPngAndTheOthersUnchanged) {
  const ProviderCase& c = GetParam();
  server_.script({testing::chat_completion_reply("{\"inn\": \"1\"}")});
  const std::string png_prefix = "data:image/png;base64,";
  for (const char* name : c.converted) {
    SCOPED_TRACE(name);
    auto path = dir_.write(std::string("a1_") + name, testing::picture(name));
    service::ExtractionResult result = service().extract_company(path.string());
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.file_name, path.filename().string());
    const std::string url = sent_url();
    ASSERT_TRUE(url.starts_with(png_prefix)) << url.substr(0, 40);
    EXPECT_TRUE(testing::is_pattern_png(text::base64_decode(url.substr(png_prefix.size()))));
  }
  for (const char* name : c.unchanged) {
    SCOPED_TRACE(name);
    const std::string bytes = testing::picture(name);
    auto path = dir_.write(std::string("a1_") + name, bytes);
    ASSERT_TRUE(service().extract_company(path.string()).success);
    const std::string url = sent_url();
    EXPECT_EQ(url.substr(url.find(',') + 1), text::base64_encode(bytes));
    EXPECT_EQ(url.find("image/png"), std::string(name) == "scan.png" ? 5 : std::string::npos);
  }
}

// A BMP of 4×2 pixels in four colours, its rows run-length encoded (BI_RLE8), bottom row
// first: the kind of BMP the llama server's decoder refuses.
std::string rle8_bmp() {
  const auto u16 = [](int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  const auto u32 = [&](int v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  // Bottom row: two of colour 2, two of colour 3; top row: four of colour 1; then the end.
  const std::string data("\x02\x02\x02\x03\x00\x00\x04\x01\x00\x01", 10);
  const std::string palette("\x00\x00\x00\x00\x3C\x14\xDC\x00\x46\xA0\x1E\x00\xC8\x3C\x28\x00", 16);
  const int offset = 14 + 40 + static_cast<int>(palette.size());
  std::string bmp = "BM" + u32(offset + static_cast<int>(data.size())) + u32(0) + u32(offset);
  bmp += u32(40) + u32(4) + u32(2) + u16(1) + u16(8) + u32(1) + u32(static_cast<int>(data.size())) +
         u32(2835) + u32(2835) + u32(4) + u32(0);
  return bmp + palette + data;
}

TEST(LlamaPicturesTest, RunLengthEncodedBmpArrivesAsPng) {
  FakeHttpServer server;
  server.script({testing::chat_completion_reply("{\"inn\": \"1\"}")});
  testing::TempDir dir;
  const auto path = dir.write("a1_scan.bmp", rle8_bmp());
  service::AIService service(Json{{"ai_provider", "llama"}, {"ai_endpoint_llama", server.url()}});
  ASSERT_TRUE(service.extract_company(path.string()).success);
  const std::string url =
      server.requests().at(0).json()["messages"][0]["content"][1]["image_url"]["url"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  const testing::DecodedPng png =
      testing::decode_png(text::base64_decode(url.substr(prefix.size())));
  ASSERT_EQ(png.width, 4u);
  ASSERT_EQ(png.height, 2u);
  const std::vector<uint8_t> expected = {
      220, 20,  60, 255, 220, 20,  60, 255, 220, 20, 60,  255, 220, 20, 60,  255,   // top: colour 1
      30,  160, 70, 255, 30,  160, 70, 255, 40,  60, 200, 255, 40,  60, 200, 255};  // 2, 2, 3, 3
  EXPECT_EQ(png.rgba, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Providers, PictureFormatsTest,
    ::testing::Values(ProviderCase{"openai",
                                   "ai_endpoint",
                                   "/v1",
                                   {"scan.tiff", "two_pages.tiff", "scan.bmp"},
                                   {"scan.jpg", "scan.png", "scan.gif", "scan.webp"}},
                      ProviderCase{"llama",
                                   "ai_endpoint_llama",
                                   "",
                                   {"scan.tiff", "two_pages.tiff", "scan.webp", "scan.bmp"},
                                   {"scan.jpg", "scan.png", "scan.gif"}},
                      ProviderCase{"lmstudio",
                                   "ai_endpoint_lmstudio",
                                   "/v1",
                                   {"scan.tiff", "scan.bmp", "scan.gif"},
                                   {"scan.jpg", "scan.png", "scan.webp"}}),
    [](const auto& info) { return std::string(info.param.provider); });

}  // namespace
}  // namespace docextract
