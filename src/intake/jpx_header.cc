#include "intake/jpx_header.h"

#include <algorithm>

namespace docextract::intake {
namespace {

std::uint32_t be32(std::string_view bytes, size_t at) {
  std::uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Sizes are 32-bit in the header; held below 2^31 each, their product cannot overflow.
constexpr std::int64_t kMaxSide = (std::int64_t{1} << 31) - 1;

void widen(std::optional<JpxSize>& largest, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return;
  width = std::min(width, kMaxSide);
  height = std::min(height, kMaxSide);
  if (!largest || width * height > largest->width * largest->height) largest = {width, height};
}

// The size marker right after the start of a codestream: FF4F FF51, Lsiz, Rsiz, Xsiz, Ysiz,
// XOsiz, YOsiz.
void read_codestream(std::string_view head, std::optional<JpxSize>& largest) {
  constexpr std::string_view kStart("\xFF\x4F\xFF\x51", 4);
  for (size_t at = head.find(kStart); at != std::string_view::npos && at + 24 <= head.size();
       at = head.find(kStart, at + 1)) {
    const std::int64_t x = be32(head, at + 8), y = be32(head, at + 12);
    const std::int64_t x0 = be32(head, at + 16), y0 = be32(head, at + 20);
    widen(largest, x - x0, y - y0);
  }
}

// The image header box of a JP2 file: "ihdr", HEIGHT, WIDTH.
void read_image_header(std::string_view head, std::optional<JpxSize>& largest) {
  for (size_t at = head.find("ihdr"); at != std::string_view::npos && at + 12 <= head.size();
       at = head.find("ihdr", at + 1)) {
    widen(largest, be32(head, at + 8), be32(head, at + 4));
  }
}

}  // namespace

std::optional<JpxSize> jpx_image_size(std::string_view head) {
  std::optional<JpxSize> largest;
  read_codestream(head, largest);
  read_image_header(head, largest);
  return largest;
}

}  // namespace docextract::intake
