// DocumentPayload: the one form in which a document reaches a language model.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "service/page_reading.h"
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

// One part of a document read page by page, in page order: a text (page headings included) or
// a picture of a page.
struct PayloadPart {
  int page = 0;                // the page it comes from, counted from 1
  std::string text = {};       // a text part
  std::string mime_type = {};  // a picture part: its type ("image/png", "image/jpeg")
  ImageSource image = {};      // a picture part: its bytes

  bool is_picture() const { return !mime_type.empty(); }
};

struct DocumentPayload {
  std::string type;       // "image" or "text"
  std::string data;       // text: the document text; image: empty (the picture is in `image`)
  std::string file_name;  // final component of the processed path
  // image: its MIME type (with `parts`, that of the first picture); text: "text/plain"
  std::string mime_type;
  ImageSource image = {};  // image: where its bytes are
  // text: the characters of the whole text as read; more than `data` holds when it was cut
  // to kMaxDocumentChars.
  size_t text_chars = 0;
  // The share of the program's memory for documents that `image.bytes` (or the parts) take,
  // given back when the last copy of the payload goes (see intake/payload_budget.h); null when
  // they take none.
  std::shared_ptr<const void> budget_share = {};
  // An image payload of a document read page by page with more than one part (several
  // pictures, or text and pictures): its parts in page order, which the model receives instead
  // of `image` (then empty). Empty for every other payload.
  std::vector<PayloadPart> parts = {};
  // A PDF or a TIFF: which of its pages reached the model.
  PageReading pages = {};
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
