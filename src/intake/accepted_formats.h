// The document formats the program accepts, by file extension (lower case, with the dot).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "service/image_formats.h"

namespace docextract::intake {

struct ImageType {
  std::string_view extension;
  std::string_view mime_type;
  service::ImageFormat format;
};

// Pictures: sent to the model as they are when its provider takes their format, otherwise
// converted to PNG.
std::span<const ImageType> image_types();
// The image type of `extension` (lower case), or nullptr.
const ImageType* find_image_type(std::string_view extension);
// The format of pictures of type `mime_type` ("image/png"), or nothing.
std::optional<service::ImageFormat> image_format_of_type(std::string_view mime_type);

// Every accepted extension: the pictures, then PDF, plain text, DOCX, HTML, RTF and DOC.
std::span<const std::string_view> accepted_extensions();
// The name of an extension (lower case, with the dot) for counting documents: the accepted
// extension without its dot ("pdf"), or "other" for any other; never the text given.
std::string_view format_name(std::string_view extension);

}  // namespace docextract::intake
