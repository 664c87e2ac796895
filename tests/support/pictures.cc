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

}  // namespace docextract::testing
