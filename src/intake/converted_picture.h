// How a converted picture is encoded for the model: PNG, which keeps every pixel, unless that
// PNG is larger than the smallest picture limit of the providers (GigaChat's 15 MB; OpenAI
// takes 20 MB): then JPEG at quality 90, which every provider takes and which keeps a scan
// readable in a fraction of the size. A photo-like scan in PNG can be several times the size
// of the file it came from.
//
//   EncodedPicture picture = encode_converted_picture(rows);  // picture.mime_type: image/png
#pragma once

#include <cstddef>
#include <string>

#include "intake/png_writer.h"

namespace docextract::intake {

inline constexpr size_t kMaxConvertedPngBytes = size_t{15} * 1024 * 1024;
inline constexpr int kConvertedJpegQuality = 90;

struct EncodedPicture {
  std::string bytes;
  std::string mime_type;  // "image/png" or "image/jpeg"
};

// `pixels` as PNG, or as JPEG when the PNG would be larger than `max_png_bytes`. Throws
// std::runtime_error when an encoder fails.
EncodedPicture encode_converted_picture(const PixelRows& pixels,
                                        size_t max_png_bytes = kMaxConvertedPngBytes);

}  // namespace docextract::intake
