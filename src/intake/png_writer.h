// PNG encoding of a rendered page or a decoded picture, made for speed: zlib level 1 and no row
// filters encode a 150 dpi page several times faster than a general-purpose writer at its
// default level, for a file only slightly larger. An image whose every pixel is grey
// (R = G = B) is written as an 8-bit grey image, which holds exactly the same pixel values in a
// third of the samples; an alpha channel is kept.
//
//   std::string png = encode_png({pixmap_samples, width, height, stride, 3});
#pragma once

#include <cstddef>
#include <string>

namespace docextract::intake {

// 8-bit samples, `components` per pixel (1: grey, 2: grey and alpha, 3: RGB, 4: RGB and
// alpha; alpha not premultiplied), rows `stride` bytes apart.
struct PixelRows {
  const unsigned char* samples = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  int components = 3;
};

// The PNG file of `pixels`. Throws std::runtime_error when the encoder fails.
std::string encode_png(const PixelRows& pixels);

}  // namespace docextract::intake
