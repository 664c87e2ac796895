// Stored pictures that MuPDF decodes (TIFF, BMP, GIF, JPEG, PNG), re-encoded as PNG: every
// pixel kept at the picture's width and height in 8 bits per sample, grey or RGB (CMYK and
// other colour spaces become RGB), with its transparency if it has any. A TIFF of several
// pages gives its first page, a GIF its first frame.
//
//   std::string png = raster_picture_to_png(sys::read_whole_file(path));
#pragma once

#include <string>

namespace docextract::intake {

// The picture in `bytes` (its format recognised from its content) as a PNG file. Decoding is
// bounded: a picture that declares more than kMaxImagePixels is refused before it is decoded,
// and MuPDF allocates within kPictureMemoryBudget. Throws std::runtime_error whose message is
// the cause in Russian.
std::string raster_picture_to_png(const std::string& bytes);

}  // namespace docextract::intake
