// Reading a document whose content has to be parsed (PDF, text, DOCX, HTML, RTF, DOC), or a
// picture to be converted to PNG, in the calling process. The program never calls this itself: its
// document workers do (see worker_pool.h), so that a hostile file can only take a limited
// child process down.
#pragma once

#include <string>
#include <string_view>

#include "intake/pdf_font_cache.h"
#include "service/document_payload.h"

namespace docextract::intake {

// True for the accepted extensions (lower case) whose content is parsed: every accepted one
// that is not a picture sent as it is.
bool is_parsed_extension(std::string_view extension);

// The payload of the document at `file_path`, whose lower-case extension is `extension` (one
// for which is_parsed_extension holds, or a picture's, which is converted to PNG). Raises
// intake::IntakeError with the user-facing message, or the system's error for a file that cannot be
// read (see AIService). A PDF may use fonts that earlier documents left in `fonts`. A text comes
// back cut as cut_text_for_prompt does.
service::DocumentPayload read_parsed_document(const std::string& file_path,
                                              std::string_view extension,
                                              PdfFontCache* fonts = nullptr);

// Cuts a text payload's `data` to the characters a model receives (service::kMaxDocumentChars),
// setting `text_chars` to the length of the whole text; a picture's payload stays as it is.
void cut_text_for_prompt(service::DocumentPayload& payload);

// The text loader for the extension of `file_path`: DOCX, HTML (.html, .htm), otherwise plain
// text.
std::string load_text_by_extension(const std::string& file_path);

}  // namespace docextract::intake
