// AIService::process_file_for_ai and load_file_as_text: the table of accepted extensions.
#include <string_view>

#include "intake/accepted_formats.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/pdf_payload.h"
#include "intake/rich_text.h"
#include "service/ai_service.h"
#include "sys/file_io.h"

namespace docextract::service {
namespace {

// The bytes go out as they are: never inspected, converted or scaled, and read only while they
// are sent. A file that cannot be read fails here, before any model is asked.
DocumentPayload image_payload(const std::string& file_path, std::string_view mime_type) {
  (void)sys::readable_file_size(file_path);
  DocumentPayload payload{"image", {}, intake::final_component(file_path), std::string(mime_type)};
  payload.image.path = file_path;
  return payload;
}

bool is_text_loader_extension(std::string_view extension) {
  return extension == ".docx" || extension == ".txt" || extension == ".html" || extension == ".htm";
}

}  // namespace

DocumentPayload AIService::process_file_for_ai(const std::string& file_path) const {
  const std::string extension = intake::file_extension_lower(file_path);
  if (const intake::ImageType* image = intake::find_image_type(extension)) {
    return image_payload(file_path, image->mime_type);
  }
  if (extension == ".pdf") return intake::pdf_payload(file_path);
  if (extension == ".rtf") return intake::rtf_payload(file_path);
  if (extension == ".doc") return intake::doc_payload(file_path);
  if (is_text_loader_extension(extension)) {
    // Taken as the loader returns it: not trimmed, and possibly empty.
    return {"text", load_file_as_text(file_path), intake::final_component(file_path), "text/plain"};
  }
  throw intake::IntakeError("Неподдерживаемый формат файла: " + extension);
}

std::string AIService::load_file_as_text(const std::string& file_path) const {
  const std::string extension = intake::file_extension_lower(file_path);
  if (extension == ".docx") return load_docx(file_path);
  if (extension == ".html" || extension == ".htm") return load_html(file_path);
  return load_txt(file_path);
}

}  // namespace docextract::service
