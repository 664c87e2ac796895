// Office and web formats that reach the model as text: the RTF and DOC conversions build a
// whole text payload; DOCX and HTML go through AIService::load_docx / load_html.
#pragma once

#include <string>

#include "service/document_payload.h"

namespace docextract::intake {

// Both raise intake::IntakeError with the user-facing message on failure.
service::DocumentPayload rtf_payload(const std::string& file_path);
service::DocumentPayload doc_payload(const std::string& file_path);

}  // namespace docextract::intake
