// The document worker: the program started again as a child process that parses documents
// sent to it over its standard input (a local socket), one at a time, and replies with their
// payloads (see worker_protocol.h). It runs confined: no network, no other programs (except a
// worker for .doc files, which starts antiword), within the limits the program set for it.
#pragma once

#include <string_view>

#include "intake/pdf_font_cache.h"
#include "intake/worker_protocol.h"
#include "sys/channel.h"

namespace docextract::intake {

// The first command-line argument that starts the program as a worker: the ordinary one, and
// (`may_start_programs`) the one for .doc files, which may start programs.
constexpr std::string_view worker_argument(bool may_start_programs) {
  return may_start_programs ? "--document-worker-doc" : "--document-worker";
}

// The reply to one request, as it goes over the channel: head line, then body().
struct WorkerReply {
  std::string head;
  bool is_error = false;
  service::DocumentPayload payload = {};  // payload replies
  std::string message = {};               // error replies

  const std::string& body() const;
};

// Reads the document of `request` and turns the outcome (the payload, or any error) into a
// reply. Never throws. `fonts`: what the worker keeps from one PDF document to the next.
WorkerReply answer_request(const WorkerRequest& request, PdfFontCache* fonts) noexcept;

enum class Served { kAnswered, kClosed, kMalformed };

// Reads one request from `reader` (which reads `channel`), answers it and writes the reply to
// `channel`; a page session is served command by command until it is closed. kClosed when the
// peer closed the channel before a request or a command, or a reply cannot be written;
// kMalformed for a request or command that breaks the protocol (it gets no reply).
Served serve_one_request(sys::DeadlineReader& reader, int channel, PdfFontCache* fonts);

// The worker process: confines itself and serves requests on standard input until the program
// closes it. Returns the process's exit status. `may_start_programs`: the .doc worker.
int worker_main(bool may_start_programs);

}  // namespace docextract::intake
