// The payload of a PDF file: the text of its first pages, or a picture of its first page
// when those pages carry no text.
#pragma once

#include <string>

#include "intake/intake_error.h"
#include "intake/pdf_font_cache.h"
#include "service/document_payload.h"

namespace docextract::intake {

// Pages whose text is collected, and the resolution of the picture of page 0.
inline constexpr int kPdfTextPages = 3;
inline constexpr int kPdfRenderDpi = 150;

// Raises intake::IntakeError "Ошибка обработки PDF: " + cause for any failure, the file's reading
// included. `fonts`, when given, lends fonts read from earlier documents (pdf_font_cache.h).
service::DocumentPayload pdf_payload(const std::string& file_path, PdfFontCache* fonts = nullptr);

// The intake::IntakeError "Ошибка обработки PDF: " + cause.
IntakeError pdf_failure(const std::string& cause);

}  // namespace docextract::intake
