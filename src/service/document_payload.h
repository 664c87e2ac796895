// DocumentPayload: the one form in which a document reaches a language model.
#pragma once

#include <string>

#include "text/json.h"

namespace docextract::service {

struct DocumentPayload {
  std::string type;       // "image" or "text"
  std::string data;       // image: standard Base64 of the bytes; text: the document text
  std::string file_name;  // final component of the processed path
  std::string mime_type;  // image: its MIME type; text: "text/plain"
};

inline Json to_json(const DocumentPayload& payload) {
  Json json = Json::object();
  json["type"] = payload.type;
  json["data"] = payload.data;
  json["file_name"] = payload.file_name;
  json["mime_type"] = payload.mime_type;
  return json;
}

}  // namespace docextract::service
