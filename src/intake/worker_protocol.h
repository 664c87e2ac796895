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
// A document read page by page (service/page_reading.h) is read in sessions: the request
// ("pages") opens the document, and the worker answers with its number of pages; then the
// program sends one command at a time (the next once the head of the answer to the last has
// come), each naming a page to read, and the worker answers each with that page: its text, or
// its picture when it has no text. The command "end" closes the
// session (the worker answers "end" and waits for the next request); an error reply closes it
// too. Several workers may hold sessions on one document at once, each page going to the
// worker that is free first.
//
//   request: {"kind":".pdf","pages":7,"size":27}\n/…/uploads/…_scan.pdf
//   reply:   {"outcome":"document","size":0,"total":12}\n
//   command: {"page":1}\n
//   reply:   {"outcome":"page","page":1,"size":812,"type":"text"}\n--- Страница 1 ---\n…
//   command: {"page":2}\n
//   reply:   {"mime_type":"image/png","outcome":"page","page":2,"size":48213,"type":"image"}\n<PNG>
//   command: {"end":true}\n
//   reply:   {"outcome":"end","size":0}\n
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

// The highest page number a reply may name.
inline constexpr int kMaxWorkerPageNumber = 1'000'000;

struct WorkerRequest {
  std::string path;  // the stored document
  std::string kind;  // its extension, lower case with the dot
  // A document read page by page: the pages that may be read (1 to service::kMaxPages), the
  // request opening its session.
  int pages = 0;

  bool paged() const { return pages > 0; }
};

// How a request ended, as the worker reports it.
enum class WorkerOutcome {
  kPayload,      // the document became a payload
  kIntakeError,  // intake::IntakeError with a user-facing message
  kOtherError,   // another std::exception (a file that cannot be read): its message
  kOutOfMemory,  // an allocation failed
  // The messages of a document read page by page:
  kDocument,  // its number of pages (`total`); no body
  kPage,      // one page: its text or its picture
  kEnd,       // the session is closed
};

// The type of a page message.
inline constexpr std::string_view kTextPage = "text";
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
};

struct WorkerRequestHead {
  std::string kind;
  size_t path_size = 0;
  int pages = 0;
};

// The whole request: head line and path.
std::string encode_request(const WorkerRequest& request);
// The head of one request line (without "\n"), or nothing when it is not one.
std::optional<WorkerRequestHead> decode_request_head(std::string_view line);
// The commands of a page session: read page `page` (counted from 1), or close the session.
std::string encode_page_command(int page);
std::string encode_session_end();
// The page a command line (without "\n") names, 0 for the end of the session, or nothing when
// it is not a command.
std::optional<int> decode_page_command(std::string_view line);

// The head line ("\n" included) for a payload whose body is its text or picture bytes.
std::string encode_payload_head(const service::DocumentPayload& payload);
// The body that goes with encode_payload_head.
const std::string& payload_body(const service::DocumentPayload& payload);
// The head line of an error reply whose body is its message of `message_size` bytes.
std::string encode_error_head(WorkerOutcome outcome, size_t message_size);
// The head lines of the replies in a page session; a page's body is its text or picture.
std::string encode_document_head(int total);
std::string encode_page_head(int page, std::string_view type, std::string_view mime_type,
                             size_t size);
std::string encode_end_head();
// The head of one line (without "\n"), or nothing when it is not a well-formed head within
// the limits above.
std::optional<WorkerReplyHead> decode_reply_head(std::string_view line);
// The payload of the document `file_name` that `head` announces, taking `body` (its bytes)
// without copying them.
service::DocumentPayload payload_from_reply(WorkerReplyHead head, std::string body,
                                            std::string file_name);

}  // namespace docextract::intake
