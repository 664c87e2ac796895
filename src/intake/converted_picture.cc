#include "intake/converted_picture.h"

#include "intake/jpeg_writer.h"

namespace docextract::intake {

EncodedPicture encode_converted_picture(const PixelRows& pixels, size_t max_png_bytes) {
  std::string png = encode_png(pixels);
  if (png.size() <= max_png_bytes) return {std::move(png), "image/png"};
  png = {};
  return {encode_jpeg(pixels, kConvertedJpegQuality), "image/jpeg"};
}

}  // namespace docextract::intake
