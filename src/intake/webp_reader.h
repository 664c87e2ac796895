// Stored WebP pictures, re-encoded as PNG: every pixel kept at the picture's width and height,
// 8-bit RGB, with its transparency if it has any. The only file that includes libwebp.
//
//   std::string png = webp_picture_to_png(sys::read_whole_file(path));
#pragma once

#include <string>

namespace docextract::intake {

// The WebP picture in `bytes` as a PNG file. A picture that declares more than kMaxImagePixels,
// or whose pixels would take more than kPictureMemoryBudget, is refused before it is decoded;
// an animated one is refused. Throws std::runtime_error whose message is the cause in Russian.
std::string webp_picture_to_png(const std::string& bytes);

}  // namespace docextract::intake
