// DocumentPayload: the one form in which a document reaches a language model.
#pragma once

#include <string>

#include "text/json.h"

namespace docextract {

struct DocumentPayload {
  std::string type;       // "image" or "text"
  std::string data;       // image: standard Base64 of the bytes; text: the document text
  std::string file_name;  // final component of the processed path
  std::string mime_type;  // image: its MIME type; text: "text/plain"
};

Json to_json(const DocumentPayload& payload);

}  // namespace docextract
