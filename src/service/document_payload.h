// DocumentPayload: the one form in which a document reaches a language model.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "text/json.h"

namespace docextract::service {

// At most this many characters (code points) of a document's text go to a model. A text is
// cut to it where it is read, so that no more of it is ever held.
inline constexpr size_t kMaxDocumentChars = 30000;

// The bytes of a picture on their way to a model, held once: a stored picture is read from its
// file while it is sent; a page rendered from a document is kept as its encoded bytes.
struct ImageSource {
  std::string path = {};   // non-empty: the file that holds the picture, sent as it is
  std::string bytes = {};  // otherwise: the encoded picture itself
};

struct DocumentPayload {
  std::string type;        // "image" or "text"
  std::string data;        // text: the document text; image: empty (the picture is in `image`)
  std::string file_name;   // final component of the processed path
  std::string mime_type;   // image: its MIME type; text: "text/plain"
  ImageSource image = {};  // image: where its bytes are
  // text: the characters of the whole text as read; more than `data` holds when it was cut
  // to kMaxDocumentChars.
  size_t text_chars = 0;
  // The share of the program's memory for documents that `image.bytes` takes, given back when
  // the last copy of the payload goes (see intake/payload_budget.h); null when it takes none.
  std::shared_ptr<const void> budget_share = {};
};

// The record as JSON: its four text members (a picture is never copied into it).
inline Json to_json(const DocumentPayload& payload) {
  Json json = Json::object();
  json["type"] = payload.type;
  json["data"] = payload.data;
  json["file_name"] = payload.file_name;
  json["mime_type"] = payload.mime_type;
  return json;
}

}  // namespace docextract::service
