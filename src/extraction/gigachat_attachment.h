// GigaChat receives pictures only as uploaded files, never inline. For an image payload the
// pipeline hands it the stored document itself, or, for a PDF page rendered to PNG or a picture
// converted to PNG (or JPEG), a temporary file of it beside the stored document that lives as
// long as the attachment.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "service/document_payload.h"
#include "sys/private_file.h"

namespace docextract::extraction {

// The largest picture GigaChat accepts.
inline constexpr size_t kGigaChatMaxImageBytes = 15 * 1024 * 1024;

struct GigaChatAttachment {
  std::optional<std::string> file_path;  // the file to upload
  std::string error;                     // non-empty: the picture cannot go to GigaChat
  sys::HeldFile rendered_page;           // the temporary file of a page or picture, if any
};

// The attachment for an image payload built from `stored_path`. Pictures other than JPEG,
// PNG, TIFF and BMP, or larger than kGigaChatMaxImageBytes, get a Russian `error` instead.
GigaChatAttachment prepare_gigachat_attachment(const std::string& stored_path,
                                               const service::DocumentPayload& payload);

// The pictures of a document read page by page (DocumentPayload::parts) go to GigaChat from
// memory, each uploaded as a file of its own: "" when each is one GigaChat takes, otherwise the
// Russian reason (as prepare_gigachat_attachment gives it) for the first that is not.
std::string check_gigachat_pictures(std::span<const service::PayloadPart> parts);

}  // namespace docextract::extraction
