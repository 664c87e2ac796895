// Stored TIFF pictures, re-encoded as PNG through libtiff, the format's reference decoder: its
// first page, every pixel kept at its width and height in 8 bits per sample (16-bit samples
// keep their high byte; CMYK, YCbCr, palettes and the other photometric interpretations become
// RGB), with its transparency if it has any. The only file that includes libtiff.
//
//   EncodedPicture picture = convert_tiff_picture(sys::read_whole_file(path));
#pragma once

#include <string>

#include "intake/converted_picture.h"

namespace docextract::intake {

// The page `page` (counted from 0; the first by default) of the TIFF in `bytes` as a PNG file
// (JPEG when too large, see converted_picture.h). A page that declares more than
// kMaxImagePixels is refused before it is decoded, and no allocation of the decoder may pass
// kPictureMemoryBudget. Throws std::runtime_error whose message is the cause in Russian.
EncodedPicture convert_tiff_picture(const std::string& bytes, int page = 0);

// The number of pages (directories) of the TIFF in `bytes`, counting stops at `most`. Throws
// std::runtime_error like convert_tiff_picture.
int tiff_page_count(const std::string& bytes, int most);

}  // namespace docextract::intake
