// The tiny pictures of tests/fixtures/intake/pictures (made by make.sh there) and a PNG reader
// to check what became of them. The colour pictures hold one 6×4 pattern, computed here.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace docextract::testing {

inline constexpr int kPatternWidth = 6;
inline constexpr int kPatternHeight = 4;
// Red, green and blue of the pattern's pixel (x, y).
std::array<uint8_t, 3> pattern_pixel(int x, int y);
// The alpha of row y of the transparent pictures.
uint8_t pattern_alpha(int y);

// The bytes of tests/fixtures/intake/pictures/<name>.
std::string picture(std::string_view name);

struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colour_type = 0;    // as stored (SPNG_COLOR_TYPE_*)
  std::vector<uint8_t> rgba;  // every pixel as 8-bit RGBA, whatever the stored type
};
// Decodes a PNG file; a broken one fails the test and gives an empty picture.
DecodedPng decode_png(std::string_view png);

// A GIF of `width`×`height` with a four-colour palette and one full-screen image per frame
// (frames[i][y * width + x] is the palette index of pixel (x, y)); with more than one frame,
// an endlessly looping animation with a delay before each frame, as animation tools write it.
using GifPalette = std::array<std::array<uint8_t, 3>, 4>;
std::string gif_with_frames(int width, int height, const GifPalette& palette,
                            const std::vector<std::vector<uint8_t>>& frames);

// Whether `png` is the pattern, pixel for pixel; `alpha`: with the transparent rows (colour
// compared only where a pixel is not fully transparent, and there within `partly_transparent`
// steps: a decoder that keeps colour premultiplied by alpha rounds it on the way).
::testing::AssertionResult is_pattern_png(std::string_view png, bool alpha = false,
                                          int partly_transparent = 0);

// Width and height from a PNG's header, or {0, 0} when the bytes are not a PNG.
std::pair<uint32_t, uint32_t> png_size(const std::string& png);

}  // namespace docextract::testing
