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
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/document_payload.h"

namespace docextract::intake {

// Longest head line; longest path; largest reply body (a text or a rendered page).
inline constexpr size_t kMaxWorkerHeadBytes = 4096;
inline constexpr size_t kMaxWorkerPathBytes = 4096;
inline constexpr size_t kMaxWorkerReplyBodyBytes = size_t{512} * 1024 * 1024;

struct WorkerRequest {
  std::string path;  // the stored document
  std::string kind;  // its extension, lower case with the dot
};

// How a request ended, as the worker reports it.
enum class WorkerOutcome {
  kPayload,      // the document became a payload
  kIntakeError,  // intake::IntakeError with a user-facing message
  kOtherError,   // another std::exception (a file that cannot be read): its message
  kOutOfMemory,  // an allocation failed
};

struct WorkerReplyHead {
  WorkerOutcome outcome = WorkerOutcome::kOtherError;
  std::string type;       // payload: "text" or "image"
  std::string mime_type;  // payload
  size_t size = 0;        // bytes of the body that follow the head
  size_t text_chars = 0;  // text payload: characters of the whole text (the body may be cut)
};

struct WorkerRequestHead {
  std::string kind;
  size_t path_size = 0;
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
// The head of one line (without "\n"), or nothing when it is not a well-formed head within
// the limits above.
std::optional<WorkerReplyHead> decode_reply_head(std::string_view line);
// The payload of the document `file_name` that `head` announces, taking `body` (its bytes)
// without copying them.
service::DocumentPayload payload_from_reply(WorkerReplyHead head, std::string body,
                                            std::string file_name);

}  // namespace docextract::intake
