#include "intake/png_writer.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace docextract::intake {
namespace {

struct Decoded {
  spng_ihdr header{};
  std::vector<unsigned char> rgb;  // decoded to 8-bit RGB whatever the stored type
};

Decoded decode(const std::string& png) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  Decoded out;
  EXPECT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  EXPECT_EQ(spng_get_ihdr(ctx.get(), &out.header), 0);
  size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), 0);
  out.rgb.resize(size);
  EXPECT_EQ(spng_decode_image(ctx.get(), out.rgb.data(), size, SPNG_FMT_RGB8, 0), 0);
  return out;
}

// Pixels packed as RGB with `padding` spare bytes at the end of every row.
struct Image {
  int width, height;
  size_t padding;
  std::vector<unsigned char> samples;
  size_t stride() const { return static_cast<size_t>(width) * 3 + padding; }
  PixelRows rows() const { return {samples.data(), width, height, stride(), 3}; }
  std::vector<unsigned char> packed() const {
    std::vector<unsigned char> out;
    for (int y = 0; y < height; ++y) {
      const auto* row = samples.data() + static_cast<size_t>(y) * stride();
      out.insert(out.end(), row, row + static_cast<size_t>(width) * 3);
    }
    return out;
  }
};

Image make_image(int width, int height, size_t padding, bool grey) {
  Image image{width, height, padding, {}};
  image.samples.assign(image.stride() * static_cast<size_t>(height), 0xEE);
  unsigned state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = image.samples.data() + static_cast<size_t>(y) * image.stride() + x * 3;
      state = state * 1103515245 + 12345;
      p[0] = static_cast<unsigned char>(state >> 16);
      p[1] = grey ? p[0] : static_cast<unsigned char>(state >> 8);
      p[2] = grey ? p[0] : static_cast<unsigned char>(state >> 24);
    }
  }
  return image;
}

TEST(PngWriterTest, KeepsEveryPixelAndWritesGreyPagesAsGrey) {
  struct Case {
    const char* what;
    Image image;
    uint8_t colour_type;
  };
  Case cases[] = {
      {"colour", make_image(37, 11, 0, false), SPNG_COLOR_TYPE_TRUECOLOR},
      {"colour, padded rows", make_image(5, 3, 7, false), SPNG_COLOR_TYPE_TRUECOLOR},
      {"grey", make_image(64, 20, 1, true), SPNG_COLOR_TYPE_GRAYSCALE},
      {"one pixel", make_image(1, 1, 0, true), SPNG_COLOR_TYPE_GRAYSCALE},
  };
  // One coloured pixel in the last row keeps the whole page in colour.
  Case almost_grey{"grey but one pixel", make_image(16, 16, 0, true), SPNG_COLOR_TYPE_TRUECOLOR};
  almost_grey.image.samples[almost_grey.image.samples.size() - 1] ^= 1;

  for (const Case* c : {&cases[0], &cases[1], &cases[2], &cases[3], &almost_grey}) {
    const std::string png = encode_png(c->image.rows());
    const Decoded decoded = decode(png);
    EXPECT_EQ(decoded.header.width, static_cast<uint32_t>(c->image.width)) << c->what;
    EXPECT_EQ(decoded.header.height, static_cast<uint32_t>(c->image.height)) << c->what;
    EXPECT_EQ(decoded.header.bit_depth, 8) << c->what;
    EXPECT_EQ(decoded.header.color_type, c->colour_type) << c->what;
    EXPECT_EQ(decoded.rgb, c->image.packed()) << c->what;
  }
}

TEST(PngWriterTest, KeepsAlphaAndWritesGreyPixelsWithAlphaAsGreyAlpha) {
  struct Case {
    const char* what;
    std::vector<unsigned char> samples;  // two pixels in one row
    int components;
    uint8_t colour_type;
    std::vector<unsigned char> rgba;
  };
  const Case cases[] = {
      {"RGBA",
       {10, 20, 30, 0, 40, 50, 60, 200},
       4,
       SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
       {10, 20, 30, 0, 40, 50, 60, 200}},
      {"grey RGBA",
       {7, 7, 7, 128, 9, 9, 9, 255},
       4,
       SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
       {7, 7, 7, 128, 9, 9, 9, 255}},
      {"grey and alpha",
       {7, 128, 9, 255},
       2,
       SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
       {7, 7, 7, 128, 9, 9, 9, 255}},
  };
  for (const Case& c : cases) {
    const size_t stride = 2 * static_cast<size_t>(c.components);
    const std::string png = encode_png({c.samples.data(), 2, 1, stride, c.components});
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0) << c.what;
    spng_ihdr header{};
    ASSERT_EQ(spng_get_ihdr(ctx.get(), &header), 0) << c.what;
    EXPECT_EQ(header.color_type, c.colour_type) << c.what;
    std::vector<unsigned char> rgba(8);
    ASSERT_EQ(spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0), 0);
    EXPECT_EQ(rgba, c.rgba) << c.what;
  }
}

TEST(PngWriterTest, RefusesAnEmptyImage) {
  const unsigned char pixel[3] = {};
  EXPECT_THROW(encode_png({pixel, 0, 1, 3, 3}), std::runtime_error);
  EXPECT_THROW(encode_png({pixel, 1, 0, 3, 3}), std::runtime_error);
  EXPECT_THROW(encode_png({pixel, 1, 1, 5, 5}), std::runtime_error);
}

}  // namespace
}  // namespace docextract::intake
