// The picture size that a JPEG 2000 image announces in its first bytes.
//
// The JPEG 2000 decoder allocates the whole picture before it reads a single tile, outside
// MuPDF's allocator, so the size the image states about itself is checked before it is
// decoded. The size written in the image's own header wins over the size a PDF dictionary
// declares for it: the decoder believes the header.
//
//   if (auto size = jpx_image_size(first_bytes)) pixels = size->width * size->height;
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace docextract::intake {

struct JpxSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The largest size found in `head` (the first bytes of a JP2 file or a raw codestream): the
// image header box of a JP2 file and the codestream's size marker, whichever is larger.
// Nothing when `head` holds neither. Each side is at most 2^31 - 1.
std::optional<JpxSize> jpx_image_size(std::string_view head);

}  // namespace docextract::intake
