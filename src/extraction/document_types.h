// The document-type table: key → extraction operation. Both front ends (the HTTP routes and
// the window's py_process_base64) reach the recipes only through it.
#pragma once

#include <span>
#include <string_view>

#include "service/ai_service.h"

namespace docextract::extraction {

using ExtractOperation =
    service::ExtractionResult (service::AIService::*)(const std::string& file_path) const;

struct DocumentType {
  std::string_view key;  // "company", "invoice", ...
  ExtractOperation operation;
};

// Every built row, in the table's order.
std::span<const DocumentType> document_types();
// The row for `key`, or nullptr.
const DocumentType* find_document_type(std::string_view key);

}  // namespace docextract::extraction
