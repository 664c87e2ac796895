// TIFFs become PNG through the format's reference decoder: 16-bit samples under the horizontal
// predictor (LZW or Deflate), CMYK and unassociated alpha come out with exactly the pixels that
// the TIFF's definition gives. The TIFFs are written here by libtiff from pixels computed here.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "intake/converted_picture.h"
#include "service/ai_service.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "sys/file_io.h"

namespace docextract {
namespace {

using service::ImageFormat;
using service::ImageFormats;

constexpr int kWidth = 37;  // odd sizes: rows do not end on a word
constexpr int kHeight = 23;

struct TiffLayout {
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_LZW;
  uint16_t predictor = PREDICTOR_HORIZONTAL;
  bool unassociated_alpha = false;  // the last sample is alpha
};

// Sample `s` of pixel (x, y) in a pattern whose neighbours differ in both bytes of a 16-bit
// sample, so that undoing the predictor in too few bits shows.
uint16_t sample16(int x, int y, int s) {
  return static_cast<uint16_t>(x * 1777 + y * 4099 + x * y * 13 + s * 9001);
}
uint8_t sample8(int x, int y, int s) {
  return static_cast<uint8_t>((x * 7 + y * 29 + x * y * 3 + s * 71) & 0xFF);
}

// Writes the TIFF of `layout` with sample(x, y, s) into `path`; the sample is taken in the
// layout's bit depth.
void write_tiff(const std::string& path, const TiffLayout& layout,
                const std::function<uint32_t(int, int, int)>& sample) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  if (layout.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.compression != COMPRESSION_NONE)
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
  if (layout.unassociated_alpha) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const size_t row_bytes = static_cast<size_t>(kWidth) * layout.samples * layout.bits / 8;
  std::vector<uint8_t> row(row_bytes);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int s = 0; s < layout.samples; ++s) {
        const size_t at = static_cast<size_t>(x) * layout.samples + s;
        if (layout.bits == 16) {
          const uint16_t value = static_cast<uint16_t>(sample(x, y, s));
          std::memcpy(row.data() + at * 2, &value, 2);  // native order, as libtiff takes it
        } else {
          row[at] = static_cast<uint8_t>(sample(x, y, s));
        }
      }
    }
    ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
  }
  TIFFClose(tiff);
}

struct TiffCase {
  const char* name;
  TiffLayout layout;
  std::function<uint32_t(int, int, int)> sample;
  // The expected 8-bit RGBA of pixel (x, y), from the TIFF's definition.
  std::function<std::array<uint8_t, 4>(int, int)> expected;
};

void PrintTo(const TiffCase& c, std::ostream* out) { *out << c.name; }

std::array<uint8_t, 4> grey(uint8_t v) { return {v, v, v, 255}; }

// CMYK ink amounts to RGB: each colour is what its ink and the black leave of white.
uint8_t ink_to_light(uint8_t ink, uint8_t black) {
  return static_cast<uint8_t>((255 - black) * (255 - ink) / 255);
}

// A colour with unassociated alpha as decoded and stored straight again: the decoder
// premultiplies with rounding, the PNG takes it back.
uint8_t through_premultiplied(uint8_t colour, uint8_t alpha) {
  const unsigned premultiplied = (colour * alpha + 127u) / 255u;
  return static_cast<uint8_t>(std::min(255u, (premultiplied * 255u + alpha / 2u) / alpha));
}

uint8_t alpha_of(int x, int y) {
  const uint8_t alphas[] = {255, 254, 200, 128, 64, 3, 1, 0};
  return alphas[(x + y) % 8];
}

class TiffConversionTest : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffConversionTest, EveryPixelAsTheFormatDefinesIt) {
  const TiffCase& c = GetParam();
  testing::TempDir dir;
  const std::string path = (dir / "a1_scan.tif").string();
  write_tiff(path, c.layout, c.sample);
  ASSERT_FALSE(HasFailure());

  const service::DocumentPayload payload =
      service::AIService(Json::object())
          .process_file_for_ai(path, ImageFormats{ImageFormat::kJpeg, ImageFormat::kPng});
  ASSERT_EQ(payload.mime_type, "image/png");
  const testing::DecodedPng png = testing::decode_png(payload.image.bytes);
  ASSERT_EQ(png.width, static_cast<uint32_t>(kWidth));
  ASSERT_EQ(png.height, static_cast<uint32_t>(kHeight));
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::array<uint8_t, 4> want = c.expected(x, y);
      const uint8_t* got = &png.rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      const bool colour_counts = want[3] != 0;
      const bool same =
          got[3] == want[3] &&
          (!colour_counts || (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]));
      if (!same && ++wrong <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(got[0]) << " "
                      << int(got[1]) << " " << int(got[2]) << " " << int(got[3]) << ", want "
                      << int(want[0]) << " " << int(want[1]) << " " << int(want[2]) << " "
                      << int(want[3]);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << kWidth * kHeight << " pixels";
}

const auto kGrey16 = [](int x, int y, int) -> uint32_t { return sample16(x, y, 0); };
const auto kRgb16 = [](int x, int y, int s) -> uint32_t { return sample16(x, y, s); };
// 16-bit samples to 8 bits as the decoder defines it: grey keeps its high byte, colour is
// rounded to the nearest step.
const auto kHigh = [](uint32_t v) { return static_cast<uint8_t>(v >> 8); };
const auto kGrey16Expected = [](int x, int y) { return grey(kHigh(sample16(x, y, 0))); };
const auto kRounded = [](uint32_t v) { return static_cast<uint8_t>((v + 128) / 257); };
const auto kRgb16Expected = [](int x, int y) {
  return std::array<uint8_t, 4>{kRounded(sample16(x, y, 0)), kRounded(sample16(x, y, 1)),
                                kRounded(sample16(x, y, 2)), 255};
};

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffConversionTest,
    ::testing::Values(
        TiffCase{"Grey16Lzw",
                 {16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
                 kGrey16,
                 kGrey16Expected},
        TiffCase{"Grey16Deflate",
                 {16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE},
                 kGrey16,
                 kGrey16Expected},
        TiffCase{"Rgb16Lzw", {16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW}, kRgb16, kRgb16Expected},
        TiffCase{"Rgb16Deflate",
                 {16, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE},
                 kRgb16,
                 kRgb16Expected},
        TiffCase{"Cmyk",
                 {8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW},
                 [](int x, int y, int s) -> uint32_t { return sample8(x, y, s); },
                 [](int x, int y) {
                   const uint8_t k = sample8(x, y, 3);
                   return std::array<uint8_t, 4>{ink_to_light(sample8(x, y, 0), k),
                                                 ink_to_light(sample8(x, y, 1), k),
                                                 ink_to_light(sample8(x, y, 2), k), 255};
                 }},
        TiffCase{"RgbWithAlpha",
                 {8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, true},
                 [](int x, int y, int s) -> uint32_t {
                   return s == 3 ? alpha_of(x, y) : sample8(x, y, s);
                 },
                 [](int x, int y) {
                   const uint8_t a = alpha_of(x, y);
                   if (a == 0) return std::array<uint8_t, 4>{0, 0, 0, 0};
                   return std::array<uint8_t, 4>{through_premultiplied(sample8(x, y, 0), a),
                                                 through_premultiplied(sample8(x, y, 1), a),
                                                 through_premultiplied(sample8(x, y, 2), a), a};
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A scan whose PNG would pass the providers' picture limits goes out as JPEG (quality 90);
// pixels that compress well stay PNG.
TEST(ConvertedPictureTest, PngUnlessTooLargeThenJpeg) {
  std::vector<uint8_t> noise(64 * 64 * 4);
  uint32_t state = 12345;
  for (auto& byte : noise) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  const intake::PixelRows rows{noise.data(), 64, 64, 64 * 4, 4};
  const intake::EncodedPicture small = intake::encode_converted_picture(rows);
  EXPECT_EQ(small.mime_type, "image/png");
  EXPECT_EQ(testing::decode_png(small.bytes).width, 64u);
  const intake::EncodedPicture large = intake::encode_converted_picture(rows, 1000);
  EXPECT_EQ(large.mime_type, "image/jpeg");
  EXPECT_TRUE(large.bytes.starts_with("\xFF\xD8\xFF")) << large.bytes.substr(0, 4);
  EXPECT_TRUE(large.bytes.ends_with("\xFF\xD9"));
}

TEST(ConvertedPictureTest, NoisyScanOverTheLimitArrivesAsJpeg) {
  // 2300×2300 RGB of noise: a PNG of about 15.9 MB, past kMaxConvertedPngBytes.
  constexpr int kSide = 2300;
  testing::TempDir dir;
  const std::string path = (dir / "a1_noise.tif").string();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
  std::vector<uint8_t> row(kSide * 3);
  uint32_t state = 1;
  for (int y = 0; y < kSide; ++y) {
    for (auto& byte : row) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(state >> 24);
    }
    ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
  }
  TIFFClose(tiff);

  const service::DocumentPayload payload =
      service::AIService(Json::object())
          .process_file_for_ai(path, ImageFormats{ImageFormat::kJpeg});
  EXPECT_EQ(payload.mime_type, "image/jpeg");
  EXPECT_TRUE(payload.image.bytes.starts_with("\xFF\xD8\xFF"));
  EXPECT_LT(payload.image.bytes.size(), intake::kMaxConvertedPngBytes);
}

}  // namespace
}  // namespace docextract
