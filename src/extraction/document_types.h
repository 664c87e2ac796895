// The document-type table: key → the type's recipe (its extraction operation), its prompt and
// the JSON schema of its answer. Both front ends (the HTTP routes and the window's
// py_process_base64) reach the recipes only through it; the recipes take their prompt and
// schema from it, and the API's description is drawn from it.
//
//   const DocumentType* type = find_document_type("passport");
//   ExtractionResult result = (service.*type->operation)(path);
//   const Json& schema = answer_schema(*type);
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "service/ai_service.h"
#include "text/json.h"

namespace docextract::extraction {

using ExtractOperation =
    service::ExtractionResult (service::AIService::*)(const std::string& file_path) const;

struct DocumentType {
  std::string_view key;        // "company", "invoice", ...
  ExtractOperation operation;  // the recipe
  const std::string& (*prompt)();
  std::string_view schema;  // the answer's JSON schema as text (answer_schemas.h)
};

// Every built row, in the table's order.
std::span<const DocumentType> document_types();
// The row for `key`, or nullptr.
const DocumentType* find_document_type(std::string_view key);
// The row's schema, parsed once; `type` must be a row of the table.
const Json& answer_schema(const DocumentType& type);

}  // namespace docextract::extraction
