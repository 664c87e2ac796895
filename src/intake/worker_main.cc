#include "intake/worker_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "intake/document_reader.h"
#include "intake/intake_error.h"
#include "intake/page_reader.h"
#include "intake/worker_limits.h"
#include "sys/memory_tuning.h"
#include "sys/process_limits.h"
#include "sys/seccomp_confinement.h"

namespace docextract::intake {
namespace {

// Exit statuses of a worker that ends on its own.
constexpr int kExitDone = 0;
constexpr int kExitBrokenRequest = 65;
constexpr int kExitNotConfined = 71;

WorkerReply error_reply(WorkerOutcome outcome, std::string message) {
  WorkerReply reply;
  reply.is_error = true;
  reply.head = encode_error_head(outcome, message.size());
  reply.message = std::move(message);
  return reply;
}

}  // namespace

const std::string& WorkerReply::body() const { return is_error ? message : payload_body(payload); }

WorkerReply answer_request(const WorkerRequest& request, PdfFontCache* fonts) noexcept {
  try {
    try {
      WorkerReply reply;
      reply.payload = read_parsed_document(request.path, request.kind, fonts);
      reply.head = encode_payload_head(reply.payload);
      return reply;
    } catch (const std::bad_alloc&) {
      return error_reply(WorkerOutcome::kOutOfMemory, {});
    } catch (const IntakeError& error) {
      return error_reply(WorkerOutcome::kIntakeError, error.what());
    } catch (const std::exception& error) {
      return error_reply(WorkerOutcome::kOtherError, error.what());
    }
  } catch (...) {
    // Not even an error reply could be built: an empty head, which the program reads as a
    // broken reply.
    return WorkerReply{};
  }
}

namespace {

// The session of a document read page by page: its messages go out as they are made, each page
// as its command comes; a failure ends them with an error reply.
Served serve_page_request(const WorkerRequest& request, sys::DeadlineReader& reader, int channel,
                          PdfFontCache* fonts) {
  const PageSender send = [channel](const std::string& head, std::string_view body) {
    if (sys::send_all(channel, head) != 0 || sys::send_all(channel, body) != 0) {
      throw PageNotSent{};
    }
  };
  const PageCommands next_command = [&reader] {
    std::string line;
    const sys::ReadStatus status = reader.read_line(line, kMaxWorkerHeadBytes);
    if (status == sys::ReadStatus::kClosed) throw PageNotSent{};
    if (status != sys::ReadStatus::kOk) throw BrokenCommand{};
    const std::optional<int> page = decode_page_command(line);
    if (!page) throw BrokenCommand{};
    return *page;
  };
  WorkerReply failure;
  try {
    try {
      if (!is_paged_extension(request.kind)) {
        throw IntakeError("Неподдерживаемый формат файла: " + request.kind);
      }
      serve_page_session(request.path, request.kind, request.pages, fonts, next_command, send);
      return Served::kAnswered;
    } catch (const PageNotSent&) {
      return Served::kClosed;
    } catch (const BrokenCommand&) {
      return Served::kMalformed;
    } catch (const std::bad_alloc&) {
      failure = error_reply(WorkerOutcome::kOutOfMemory, {});
    } catch (const IntakeError& error) {
      failure = error_reply(WorkerOutcome::kIntakeError, error.what());
    } catch (const std::exception& error) {
      failure = error_reply(WorkerOutcome::kOtherError, error.what());
    }
  } catch (...) {
    // Not even an error reply could be built: the program reads the closed channel as a
    // broken reply.
    return Served::kClosed;
  }
  if (sys::send_all(channel, failure.head) != 0 || sys::send_all(channel, failure.body()) != 0) {
    return Served::kClosed;
  }
  return Served::kAnswered;
}

}  // namespace

Served serve_one_request(sys::DeadlineReader& reader, int channel, PdfFontCache* fonts) {
  std::string line;
  const sys::ReadStatus status = reader.read_line(line, kMaxWorkerHeadBytes);
  if (status == sys::ReadStatus::kClosed) return Served::kClosed;
  if (status != sys::ReadStatus::kOk) return Served::kMalformed;
  std::optional<WorkerRequestHead> head = decode_request_head(line);
  if (!head) return Served::kMalformed;
  WorkerRequest request{{}, std::move(head->kind), head->pages};
  if (reader.read_exactly(request.path, head->path_size) != sys::ReadStatus::kOk) {
    return Served::kMalformed;
  }
  if (request.paged()) return serve_page_request(request, reader, channel, fonts);
  const WorkerReply reply = answer_request(request, fonts);
  if (sys::send_all(channel, reply.head) != 0 || sys::send_all(channel, reply.body()) != 0) {
    return Served::kClosed;
  }
  return Served::kAnswered;
}

int worker_main(bool may_start_programs) {
  if (const int error = sys::confine_this_process({.allow_exec = may_start_programs})) {
    std::fprintf(stderr, "Программа чтения документов не смогла закрыть себе сеть (seccomp): %s\n",
                 std::strerror(error));
    return kExitNotConfined;
  }
  sys::DeadlineReader reader(STDIN_FILENO, sys::DeadlineReader::Clock::time_point::max());
  // Fonts read for one PDF are given to the next one that embeds the same; a worker that
  // cannot start MuPDF here reads every document with a context of its own.
  std::unique_ptr<PdfFontCache> fonts;
  try {
    fonts = std::make_unique<PdfFontCache>();
  } catch (const std::exception&) {
  }
  // Memory freed between pages and documents is kept for the next, and given back when the
  // worker has waited a while with nothing to read.
  sys::tune_memory_for_documents();
  for (;;) {
    if (!reader.wait_for_input(kWorkerIdleBeforeReturningMemory)) sys::return_free_memory();
    // Each document gets the same allowance of processor time, whatever came before it.
    (void)sys::allow_cpu_seconds_from_now(kWorkerCpuSecondsPerDocument);
    switch (serve_one_request(reader, STDIN_FILENO, fonts.get())) {
      case Served::kAnswered:
        continue;
      case Served::kClosed:
        return kExitDone;
      case Served::kMalformed:
        return kExitBrokenRequest;
    }
  }
}

}  // namespace docextract::intake
