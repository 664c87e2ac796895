// The pipeline shared by every extract_<type> operation: payload → model → JSON → normalise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "service/ai_service.h"
#include "service/extraction_result.h"
#include "text/json.h"

namespace docextract::extraction {

// At most this many characters (code points) of a document's text go into a prompt.
inline constexpr size_t kMaxDocumentChars = service::kMaxDocumentChars;

// Changes a reply object in place; called only for objects.
using Normaliser = void (*)(Json& record);

// Builds the payload of `file_path` (intake errors pass through), sends the prompt of document
// type `type_key` (a key of the document-type table) with it through `service.chat`, takes
// the JSON value out of the reply and applies `normalise` (may be null). A provider failure
// comes back unchanged.
service::ExtractionResult run_pipeline(const service::AIService& service,
                                       const std::string& file_path, std::string_view type_key,
                                       Normaliser normalise);

}  // namespace docextract::extraction
