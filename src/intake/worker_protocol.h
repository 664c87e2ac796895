// The messages between the program and a document worker (a child process that parses one
// document at a time). Each message is one line of JSON (its head) followed by exactly the
// number of bytes the head announces (its body), so that paths, texts and messages pass byte
// for byte: a request's body is the document's path; a reply's body is the text or picture of
// the payload, or the message of an error.
//
//   request: {"kind":".pdf","size":27}\n/…/uploads/…_scan.pdf
//   reply:   {"mime_type":"image/png","outcome":"payload","size":48213,"type":"image"}\n<PNG>
//            {"chars":63000000,"mime_type":"text/plain","outcome":"payload","size":59811,
//             "type":"text"}\n<the text's first characters, as many as a model receives>
//            {"outcome":"intake_error","size":41}\nОшибка обработки PDF: …
//
// A document read page by page (service/page_reading.h) takes two kinds of request. The first
// ("pages") reads the text of the first pages and names those without text; the second
// ("render") draws the pages named, and may go to several workers at once. Their replies are
// streams of messages, one page at a time, ended by "end" (or by an error reply):
//
//   request: {"kind":".pdf","pages":7,"size":27}\n/…/uploads/…_scan.pdf
//   reply:   {"outcome":"document","size":0,"total":12}\n
//            {"outcome":"page","page":1,"size":812,"type":"text"}\n--- Страница 1 ---\n…
//            {"outcome":"page","page":2,"size":0,"type":"scan"}\n
//            …
//            {"cut":false,"outcome":"end","size":0}\n
//   request: {"kind":".pdf","render":[2,5],"size":27}\n/…/uploads/…_scan.pdf
//   reply:   {"mime_type":"image/png","outcome":"page","page":2,"size":48213,"type":"image"}\n<PNG>
//            …
//            {"cut":false,"outcome":"end","size":0}\n
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/document_payload.h"

namespace docextract::intake {

// Longest head line; longest path; largest reply body (a text or a rendered page).
inline constexpr size_t kMaxWorkerHeadBytes = 4096;
inline constexpr size_t kMaxWorkerPathBytes = 4096;
inline constexpr size_t kMaxWorkerReplyBodyBytes = size_t{512} * 1024 * 1024;

// The highest page number a render request may name.
inline constexpr int kMaxWorkerPageNumber = 1'000'000;

struct WorkerRequest {
  std::string path;  // the stored document
  std::string kind;  // its extension, lower case with the dot
  // A document read page by page: the pages to read (1 to service::kMaxPages)...
  int pages = 0;
  // ...or the pages to draw (counted from 1, at most service::kMaxPages of them).
  std::vector<int> render = {};

  bool paged() const { return pages > 0 || !render.empty(); }
};

// How a request ended, as the worker reports it.
enum class WorkerOutcome {
  kPayload,      // the document became a payload
  kIntakeError,  // intake::IntakeError with a user-facing message
  kOtherError,   // another std::exception (a file that cannot be read): its message
  kOutOfMemory,  // an allocation failed
  // The messages of a document read page by page:
  kDocument,  // its number of pages (`total`); no body
  kPage,      // one page: its text, "scan" (no text, to be drawn, no body) or its picture
  kEnd,       // the reply is complete; `cut`: the text stopped in the last text page sent
};

// The type of a page message.
inline constexpr std::string_view kTextPage = "text";
inline constexpr std::string_view kScannedPage = "scan";
inline constexpr std::string_view kPicturePage = "image";

struct WorkerReplyHead {
  WorkerOutcome outcome = WorkerOutcome::kOtherError;
  std::string type;       // payload: "text" or "image"
  std::string mime_type;  // payload
  size_t size = 0;        // bytes of the body that follow the head
  size_t text_chars = 0;  // text payload: characters of the whole text (the body may be cut)
  int page = 0;           // kPage
  int total = 0;          // kDocument; a PDF's payload: the document's pages
  int read = 0;           // a PDF's payload: the pages it holds
  bool cut = false;       // kEnd
};

struct WorkerRequestHead {
  std::string kind;
  size_t path_size = 0;
  int pages = 0;
  std::vector<int> render = {};
};

// The whole request: head line and path.
std::string encode_request(const WorkerRequest& request);
// The head of one request line (without "\n"), or nothing when it is not one.
std::optional<WorkerRequestHead> decode_request_head(std::string_view line);

// The head line ("\n" included) for a payload whose body is its text or picture bytes.
std::string encode_payload_head(const service::DocumentPayload& payload);
// The body that goes with encode_payload_head.
const std::string& payload_body(const service::DocumentPayload& payload);
// The head line of an error reply whose body is its message of `message_size` bytes.
std::string encode_error_head(WorkerOutcome outcome, size_t message_size);
// The head lines of the messages of a document read page by page; a page's body is its text
// or picture (none for a scanned page).
std::string encode_document_head(int total);
std::string encode_page_head(int page, std::string_view type, std::string_view mime_type,
                             size_t size);
std::string encode_end_head(bool cut);
// The head of one line (without "\n"), or nothing when it is not a well-formed head within
// the limits above.
std::optional<WorkerReplyHead> decode_reply_head(std::string_view line);
// The payload of the document `file_name` that `head` announces, taking `body` (its bytes)
// without copying them.
service::DocumentPayload payload_from_reply(WorkerReplyHead head, std::string body,
                                            std::string file_name);

}  // namespace docextract::intake
