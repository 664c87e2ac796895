#include "intake/accepted_formats.h"

#include <array>

namespace docextract::intake {
namespace {

using service::ImageFormat;

constexpr ImageType kImageTypes[] = {
    {".jpg", "image/jpeg", ImageFormat::kJpeg},  {".jpeg", "image/jpeg", ImageFormat::kJpeg},
    {".png", "image/png", ImageFormat::kPng},    {".gif", "image/gif", ImageFormat::kGif},
    {".bmp", "image/bmp", ImageFormat::kBmp},    {".webp", "image/webp", ImageFormat::kWebp},
    {".tiff", "image/tiff", ImageFormat::kTiff}, {".tif", "image/tiff", ImageFormat::kTiff},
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

std::optional<service::ImageFormat> image_format_of_type(std::string_view mime_type) {
  for (const ImageType& type : kImageTypes) {
    if (type.mime_type == mime_type) return type.format;
  }
  return std::nullopt;
}

std::span<const std::string_view> accepted_extensions() { return kAcceptedExtensions; }

std::string_view format_name(std::string_view extension) {
  for (const std::string_view accepted : kAcceptedExtensions) {
    if (accepted == extension) return accepted.substr(1);
  }
  return "other";
}

}  // namespace docextract::intake
