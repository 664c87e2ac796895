// ExtractionResult: what every extract_<type> operation returns and the front ends pass on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/chat_result.h"
#include "service/failure_record.h"
#include "service/page_reading.h"
#include "text/json.h"

namespace docextract::service {

struct ExtractionResult {
  bool success = false;
  Json data;                              // success: the JSON value taken from the reply
  std::string file_name;                  // success: the payload's file_name
  std::string error;                      // failure: the provider's message
  FailureKind kind = FailureKind::other;  // failure: what failed (not part of the JSON below)
  // Either shape: the provider's warning (ChatResult::warning), "" when none. The window shows
  // it; it is never part of the JSON below, which the HTTP API sends.
  std::string warning = {};
  // Success with no data: the beginning of the model's reply (which held no JSON object), for
  // the window to show; "" otherwise. Never part of the JSON below.
  std::string unread_reply = {};
  // Success with a document read as text (DOCX, RTF, DOC, HTML, TXT, a text PDF): the beginning
  // of that text, for the window to show beside the fields; "" otherwise. Never in the JSON.
  std::string document_text = {};
  // Success with a PDF or a TIFF: which of its pages reached the model, and the Russian notice
  // of those that were to be read but were left out ("" when none). Never in the JSON below;
  // the front ends add them (see with_pages).
  PageReading pages = {};
  std::string page_notice = {};
  // Success with the setting "reask" on: the fields (paths as the field checks name them:
  // "inn", "items.1.amount") whose values the model changed when asked to read the document
  // again, empty when none; nothing when the setting is off. The front ends add it to the
  // replies that carry the checks (extraction/checks.h).
  std::optional<std::vector<std::string>> reread = {};

  static ExtractionResult from_failure(const ChatResult& failure) {
    return {false, Json(), {}, failure.error, failure.kind, failure.warning};
  }
};

// {"success": true, "data": ..., "file_name": ...} or {"success": false, "error": ...}; the
// warning is not included.
inline Json to_json(const ExtractionResult& result) {
  if (!result.success) return failure_record(result.error);
  return {{"success", true}, {"data", result.data}, {"file_name", result.file_name}};
}

// `record` (a successful result's JSON) with the member "pages": {"read": R, "total": T}, and
// "notice" in it when pages were left out. A document without pages (a picture, a text) counts
// as one page read of one.
inline Json with_pages(Json record, const ExtractionResult& result) {
  if (!result.success) return record;
  Json pages = result.pages.known()
                   ? Json{{"read", result.pages.read}, {"total", result.pages.total}}
                   : Json{{"read", 1}, {"total", 1}};
  if (!result.page_notice.empty()) pages["notice"] = result.page_notice;
  record["pages"] = std::move(pages);
  return record;
}

}  // namespace docextract::service
