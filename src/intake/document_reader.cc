#include "intake/document_reader.h"

#include <algorithm>

#include "intake/accepted_formats.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/pdf_payload.h"
#include "intake/picture_payload.h"
#include "intake/rich_text.h"
#include "intake/text_loaders.h"
#include "text/unicode.h"

namespace docextract::intake {

bool is_parsed_extension(std::string_view extension) {
  const auto accepted = accepted_extensions();
  return find_image_type(extension) == nullptr &&
         std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

namespace {

service::DocumentPayload read_whole(const std::string& file_path, std::string_view extension,
                                    PdfFontCache* fonts) {
  if (const ImageType* image = find_image_type(extension)) {
    return converted_picture_payload(file_path, image->format);
  }
  if (extension == ".pdf") return pdf_payload(file_path, fonts);
  if (extension == ".rtf") return rtf_payload(file_path);
  if (extension == ".doc") return doc_payload(file_path);
  if (!is_parsed_extension(extension)) {
    throw IntakeError("Неподдерживаемый формат файла: " + std::string(extension));
  }
  // .txt, .docx, .html, .htm: taken as the loader returns it, not trimmed and possibly empty.
  return {"text", load_text_by_extension(file_path), final_component(file_path), "text/plain"};
}

}  // namespace

service::DocumentPayload read_parsed_document(const std::string& file_path,
                                              std::string_view extension, PdfFontCache* fonts) {
  service::DocumentPayload payload = read_whole(file_path, extension, fonts);
  cut_text_for_prompt(payload);
  return payload;
}

void cut_text_for_prompt(service::DocumentPayload& payload) {
  if (payload.type != "text") return;
  payload.text_chars = text::count_code_points(payload.data);
  if (payload.text_chars > service::kMaxDocumentChars) {
    std::string cut = text::cut_code_points(payload.data, service::kMaxDocumentChars);
    // The whole text's memory goes with it, not only its length.
    payload.data = std::move(cut);
  }
}

std::string load_text_by_extension(const std::string& file_path) {
  const std::string extension = file_extension_lower(file_path);
  if (extension == ".docx") return load_docx_file(file_path);
  if (extension == ".html" || extension == ".htm") return load_html_file(file_path);
  return load_txt_file(file_path);
}

}  // namespace docextract::intake
