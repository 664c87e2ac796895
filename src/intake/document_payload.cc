#include "intake/document_payload.h"

namespace docextract {

Json to_json(const DocumentPayload& payload) {
  Json json = Json::object();
  json["type"] = payload.type;
  json["data"] = payload.data;
  json["file_name"] = payload.file_name;
  json["mime_type"] = payload.mime_type;
  return json;
}

}  // namespace docextract
