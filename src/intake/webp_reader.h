// Stored WebP pictures, re-encoded as PNG: every pixel kept at the picture's width and height,
// 8-bit RGB, with its transparency if it has any. The only file that includes libwebp.
//
//   EncodedPicture picture = convert_webp_picture(sys::read_whole_file(path));
#pragma once

#include <string>

#include "intake/converted_picture.h"

namespace docextract::intake {

// The WebP picture in `bytes` as a PNG file (JPEG when too large, see converted_picture.h). A
// picture that declares more than kMaxImagePixels, or whose pixels would take more than
// kPictureMemoryBudget, is refused before it is decoded; an animated one is refused. Throws
// std::runtime_error whose message is the cause in Russian.
EncodedPicture convert_webp_picture(const std::string& bytes);

}  // namespace docextract::intake
