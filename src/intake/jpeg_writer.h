// JPEG encoding of a decoded picture, for a converted scan whose PNG would be larger than a
// model provider takes (see converted_picture.h). The only file that includes libjpeg.
//
//   std::string jpeg = encode_jpeg(rows, 90);
#pragma once

#include <string>

#include "intake/png_writer.h"

namespace docextract::intake {

// The JPEG file of `pixels` at `quality` (1 to 100): grey pictures as grey, others as colour;
// transparency is laid over white, which JPEG cannot keep. Throws std::runtime_error when the
// encoder fails.
std::string encode_jpeg(const PixelRows& pixels, int quality);

}  // namespace docextract::intake
