// Stored pictures that MuPDF decodes (BMP, GIF, JPEG, PNG), re-encoded as PNG: every pixel
// kept at the picture's width and height in 8 bits per sample, grey or RGB (CMYK and other
// colour spaces become RGB), with its transparency if it has any. TIFFs go to libtiff instead
// (tiff_reader.h): MuPDF mishandles 16-bit samples under a predictor and shifts CMYK.
//
//   EncodedPicture picture = convert_raster_picture(sys::read_whole_file(path));
#pragma once

#include <string>

#include "intake/converted_picture.h"

namespace docextract::intake {

// The picture in `bytes` (its format recognised from its content) as a PNG file (JPEG when
// too large, see converted_picture.h). Decoding is
// bounded: a picture that declares more than kMaxImagePixels is refused before it is decoded,
// and MuPDF allocates within kPictureMemoryBudget. Throws std::runtime_error whose message is
// the cause in Russian.
EncodedPicture convert_raster_picture(const std::string& bytes);

}  // namespace docextract::intake
