// The document formats the program accepts, by file extension (lower case, with the dot).
#pragma once

#include <span>
#include <string_view>

namespace docextract::intake {

struct ImageType {
  std::string_view extension;
  std::string_view mime_type;
};

// Pictures that go to the model as they are.
std::span<const ImageType> image_types();
// The image type of `extension` (lower case), or nullptr.
const ImageType* find_image_type(std::string_view extension);

// Every accepted extension: the pictures, then PDF, plain text, DOCX, HTML, RTF and DOC.
std::span<const std::string_view> accepted_extensions();

}  // namespace docextract::intake
