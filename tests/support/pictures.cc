#include "support/pictures.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

#include "support/temp_dir.h"

namespace docextract::testing {

std::array<uint8_t, 3> pattern_pixel(int x, int y) {
  return {static_cast<uint8_t>(40 * x + 10), static_cast<uint8_t>(60 * y + 5),
          static_cast<uint8_t>(255 - 30 * (x + y))};
}

uint8_t pattern_alpha(int y) {
  constexpr uint8_t kAlpha[kPatternHeight] = {255, 128, 64, 0};
  return kAlpha[y];
}

std::string picture(std::string_view name) {
  return read_file(fixture("intake/pictures/" + std::string(name)));
}

DecodedPng decode_png(std::string_view png) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  DecodedPng out;
  spng_ihdr header{};
  size_t size = 0;
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &header) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
    ADD_FAILURE() << "not a PNG file";
    return out;
  }
  out.rgba.resize(size);
  if (spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) {
    ADD_FAILURE() << "broken PNG file";
    return {};
  }
  out.width = header.width;
  out.height = header.height;
  out.colour_type = header.color_type;
  return out;
}

::testing::AssertionResult is_pattern_png(std::string_view png, bool alpha,
                                          int partly_transparent) {
  const DecodedPng decoded = decode_png(png);
  if (decoded.width != kPatternWidth || decoded.height != kPatternHeight) {
    return ::testing::AssertionFailure()
           << "size " << decoded.width << "×" << decoded.height << ", not 6×4";
  }
  for (int y = 0; y < kPatternHeight; ++y) {
    for (int x = 0; x < kPatternWidth; ++x) {
      const uint8_t* got = &decoded.rgba[static_cast<size_t>(y * kPatternWidth + x) * 4];
      const std::array<uint8_t, 3> want = pattern_pixel(x, y);
      const uint8_t want_alpha = alpha ? pattern_alpha(y) : 255;
      const int tolerance = want_alpha == 255 ? 0 : partly_transparent;
      auto near = [&](int c) { return std::abs(int{got[c]} - int{want[c]}) <= tolerance; };
      if (got[3] != want_alpha || (want_alpha != 0 && !(near(0) && near(1) && near(2)))) {
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << int{got[0]} << " " << int{got[1]} << " "
               << int{got[2]} << " " << int{got[3]} << ", not " << int{want[0]} << " "
               << int{want[1]} << " " << int{want[2]} << " " << int{want_alpha};
      }
    }
  }
  return ::testing::AssertionSuccess();
}

namespace {

void put_u16(std::string& out, int value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// LZW data of `indices` (2-bit palette indices) in the simplest form every decoder reads: a
// clear code before every two pixels keeps the code table, and so the code width of 3 bits,
// from growing.
std::string lzw_data(const std::vector<uint8_t>& indices) {
  constexpr unsigned kClear = 4, kEnd = 5, kWidth = 3;
  std::vector<unsigned> codes;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % 2 == 0) codes.push_back(kClear);
    codes.push_back(indices[i]);
  }
  codes.push_back(kEnd);
  std::string packed;
  unsigned bits = 0, count = 0;
  for (unsigned code : codes) {
    bits |= code << count;
    count += kWidth;
    while (count >= 8) {
      packed += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) packed += static_cast<char>(bits & 0xFF);
  std::string blocks(1, '\x02');  // the minimum code size
  for (size_t at = 0; at < packed.size(); at += 255) {
    const std::string part = packed.substr(at, 255);
    blocks += static_cast<char>(part.size());
    blocks += part;
  }
  blocks += '\0';
  return blocks;
}

}  // namespace

std::string gif_with_frames(int width, int height, const GifPalette& palette,
                            const std::vector<std::vector<uint8_t>>& frames) {
  std::string gif = "GIF89a";
  put_u16(gif, width);
  put_u16(gif, height);
  gif += static_cast<char>(0x81);  // a global table of 4 colours
  gif += '\0';                     // background: colour 0
  gif += '\0';                     // no aspect ratio
  for (const auto& colour : palette) gif.append(colour.begin(), colour.end());
  if (frames.size() > 1) {
    gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop forever
  }
  for (const auto& frame : frames) {
    if (frames.size() > 1) {
      gif += std::string("\x21\xF9\x04\x04\x0A\x00\x00\x00", 8);  // 0.1 s, keep the frame
    }
    gif += '\x2C';
    put_u16(gif, 0);
    put_u16(gif, 0);
    put_u16(gif, width);
    put_u16(gif, height);
    gif += '\0';  // no local table, not interlaced
    gif += lzw_data(frame);
  }
  gif += '\x3B';
  return gif;
}

std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {be32(16), be32(20)};
}

}  // namespace docextract::testing
