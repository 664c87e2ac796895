#include "intake/accepted_formats.h"

#include <array>

namespace docextract::intake {
namespace {

constexpr ImageType kImageTypes[] = {
    {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".png", "image/png"},
    {".gif", "image/gif"},   {".bmp", "image/bmp"},   {".webp", "image/webp"},
    {".tiff", "image/tiff"}, {".tif", "image/tiff"},
};

constexpr std::array<std::string_view, 15> kAcceptedExtensions{
    ".jpg", ".jpeg", ".png",  ".gif",  ".bmp", ".webp", ".tiff", ".tif",
    ".pdf", ".txt",  ".docx", ".html", ".htm", ".rtf",  ".doc",
};

}  // namespace

std::span<const ImageType> image_types() { return kImageTypes; }

const ImageType* find_image_type(std::string_view extension) {
  for (const ImageType& type : kImageTypes) {
    if (type.extension == extension) return &type;
  }
  return nullptr;
}

std::span<const std::string_view> accepted_extensions() { return kAcceptedExtensions; }

}  // namespace docextract::intake
