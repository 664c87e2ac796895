// Pictures in a format the provider does not take become PNG in a document worker: the same
// pixels at the same width and height, the first page of a multi-page TIFF; those it takes
// stay in their file, untouched.
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "intake/intake_error.h"
#include "service/ai_service.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using service::ImageFormat;
using service::ImageFormats;
using testing::is_pattern_png;
using testing::picture;
using testing::TempDir;

constexpr ImageFormats kJpegOnly{ImageFormat::kJpeg};
constexpr const char* kAdvice =
    ". Сохраните документ в формате PNG или JPEG и отправьте его снова.";

class PictureConversionTest : public ::testing::Test {
 protected:
  service::DocumentPayload process(const std::string& name, const std::string& bytes,
                                   ImageFormats sent_as_is = kJpegOnly) {
    return ai_.process_file_for_ai(dir_.write(name, bytes).string(), sent_as_is);
  }
  // The message of the intake error that converting `bytes` raises, or "" when it succeeds.
  std::string failure(const std::string& name, const std::string& bytes) {
    try {
      process(name, bytes);
    } catch (const intake::IntakeError& error) {
      return error.what();
    }
    return "";
  }

  service::AIService ai_{Json::object()};
  TempDir dir_;
};

TEST_F(PictureConversionTest, RefusedFormatsBecomePngWithEveryPixelKept) {
  struct Case {
    const char* fixture;
    const char* stored_as;
    bool alpha;
    // MuPDF keeps colour premultiplied by alpha: partly transparent pixels may be a few steps
    // off (up to 255 / alpha / 2).
    int partly_transparent = 0;
  };
  const Case cases[] = {
      {"scan.tiff", "a1_scan.tiff", false},
      {"scan.tiff", "A1_SCAN.TIF", false},
      // Only the first page goes: the second is 3×2 and red.
      {"two_pages.tiff", "a1_pages.tif", false},
      {"scan.bmp", "a1_scan.bmp", false},
      {"scan.webp", "a1_scan.webp", false},
      {"scan.gif", "a1_scan.gif", false},
      {"scan.png", "a1_scan.png", false},
      {"transparent.tiff", "a1_alpha.tiff", true, 2},
      {"transparent.webp", "a1_alpha.webp", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_as);
    const service::DocumentPayload payload = process(c.stored_as, picture(c.fixture));
    EXPECT_EQ(payload.type, "image");
    EXPECT_EQ(payload.mime_type, "image/png");
    EXPECT_EQ(payload.file_name, c.stored_as);
    EXPECT_EQ(payload.data, "");
    EXPECT_EQ(payload.image.path, "") << "the converted picture, not the stored file";
    EXPECT_TRUE(is_pattern_png(payload.image.bytes, c.alpha, c.partly_transparent));
  }
}

TEST_F(PictureConversionTest, BilevelFaxScanBecomesGreyPng) {
  const service::DocumentPayload payload = process("fax.tiff", picture("fax.tiff"));
  const testing::DecodedPng png = testing::decode_png(payload.image.bytes);
  ASSERT_EQ(png.width, 16u);
  ASSERT_EQ(png.height, 8u);
  EXPECT_EQ(png.colour_type, SPNG_COLOR_TYPE_GRAYSCALE);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      // A set bit of the original is black.
      const uint8_t want = (x / 4 + y / 2) % 2 != 0 ? 0 : 255;
      EXPECT_EQ(png.rgba[static_cast<size_t>(y * 16 + x) * 4], want) << x << ", " << y;
    }
  }
}

TEST_F(PictureConversionTest, FormatsTheProviderTakesStayInTheirFile) {
  const ImageFormats sent_as_is{ImageFormat::kTiff, ImageFormat::kWebp};
  for (const char* name : {"scan.tiff", "scan.webp", "scan.jpg"}) {
    SCOPED_TRACE(name);
    const std::string stored_as = std::string("x_") + name;
    const service::DocumentPayload payload =
        process(stored_as, picture(name), name == std::string("scan.jpg") ? kJpegOnly : sent_as_is);
    EXPECT_EQ(payload.image.path, (dir_ / stored_as).string());
    EXPECT_EQ(payload.image.bytes, "");
    EXPECT_NE(payload.mime_type, "image/png");
  }
}

// A BMP header that declares `width` × `height` pixels of 24 bits, followed by no pixels.
std::string bmp_header(uint32_t width, uint32_t height) {
  std::string bytes(54, '\0');
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, 54);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  bytes[26] = 1;
  bytes[28] = 24;
  return bytes;
}

// A lossless WebP header that declares `width` × `height` pixels, followed by no pixels.
std::string webp_header(uint32_t width, uint32_t height) {
  const uint32_t bits = (width - 1) | (height - 1) << 14;
  std::string chunk = "VP8L";
  chunk += std::string("\x05\0\0\0\x2f", 5);
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(bits >> (8 * i));
  chunk += '\0';  // padding to an even size
  std::string riff = "RIFF";
  const uint32_t size = static_cast<uint32_t>(4 + chunk.size());
  for (int i = 0; i < 4; ++i) riff += static_cast<char>(size >> (8 * i));
  return riff + "WEBP" + chunk;
}

// An animated GIF goes out as its first frame in PNG, to every provider, even one that takes
// GIFs; a still GIF stays in its file where it is taken, and is converted where it is not.
TEST_F(PictureConversionTest, AnimatedGifGoesOutAsItsFirstFrame) {
  constexpr int kWidth = 5, kHeight = 3;
  const testing::GifPalette palette = {{{0, 0, 0}, {220, 20, 60}, {30, 160, 70}, {40, 60, 200}}};
  std::vector<uint8_t> first, second;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    first.push_back(static_cast<uint8_t>(i % 4));
    second.push_back(static_cast<uint8_t>(3 - i % 4));
  }
  const auto is_frame = [&](const std::string& png, const std::vector<uint8_t>& frame) {
    const testing::DecodedPng decoded = testing::decode_png(png);
    if (decoded.width != kWidth || decoded.height != kHeight) return false;
    for (size_t i = 0; i < frame.size(); ++i) {
      const auto& want = palette[frame[i]];
      if (!std::equal(want.begin(), want.end(), decoded.rgba.begin() + i * 4) ||
          decoded.rgba[i * 4 + 3] != 255) {
        return false;
      }
    }
    return true;
  };

  const std::string animated = testing::gif_with_frames(kWidth, kHeight, palette, {first, second});
  for (const ImageFormats sent_as_is : {ImageFormats::all(), kJpegOnly}) {
    const service::DocumentPayload payload = process("a1_moving.gif", animated, sent_as_is);
    EXPECT_EQ(payload.mime_type, "image/png");
    EXPECT_EQ(payload.file_name, "a1_moving.gif");
    EXPECT_TRUE(payload.image.path.empty());
    EXPECT_TRUE(is_frame(payload.image.bytes, first));
  }

  const std::string still = testing::gif_with_frames(kWidth, kHeight, palette, {second});
  const service::DocumentPayload kept = process("a1_still.gif", still, ImageFormats::all());
  EXPECT_EQ(kept.mime_type, "image/gif");
  EXPECT_EQ(kept.image.path, (dir_ / "a1_still.gif").string());
  const service::DocumentPayload converted = process("a1_still.gif", still);
  EXPECT_EQ(converted.mime_type, "image/png");
  EXPECT_TRUE(is_frame(converted.image.bytes, second));

  // A GIF cut off inside its second image is not walked to the end: it is sent as it is, and
  // the model's own decoder judges it.
  const std::string cut = animated.substr(0, animated.size() - 6);
  EXPECT_EQ(process("a1_cut.gif", cut, ImageFormats::all()).mime_type, "image/gif");
}

TEST_F(PictureConversionTest, BrokenOrHugePicturesFailWithAClearMessage) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;
    const char* cause;  // part of the cause
  };
  const Case cases[] = {
      {"broken.tiff", std::string("II*\0garbage", 11), "TIFF", ""},
      {"broken.bmp", "BM not a bitmap", "BMP", ""},
      {"broken.webp", "RIFFxxxxWEBPnope", "WebP", "не является изображением WebP"},
      {"empty.gif", "", "GIF", ""},
      {"huge.bmp", bmp_header(20000, 20000), "BMP", "20000×20000 пикселей"},
      {"huge.webp", webp_header(16383, 16383), "WebP", "16383×16383 пикселей"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = failure(c.name, c.bytes);
    EXPECT_TRUE(message.starts_with(std::string("Не удалось преобразовать изображение ") +
                                    c.format + " в PNG: "))
        << message;
    EXPECT_TRUE(message.ends_with(kAdvice)) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
  }
}

TEST_F(PictureConversionTest, MissingFileRaisesTheSystemErrorBeforeAnyWorker) {
  try {
    ai_.process_file_for_ai((dir_ / "gone.tiff").string(), kJpegOnly);
    FAIL() << "no error";
  } catch (const intake::IntakeError& error) {
    FAIL() << "intake error: " << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("gone.tiff"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace docextract
