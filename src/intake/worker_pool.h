// The document workers of this process: child processes that parse documents, so that a
// hostile file can at worst end a worker, never the program. A worker is the program itself
// started again with worker_argument() (posix_spawn, no shell), in a process group of its
// own, with nothing inherited but a local socket as its standard input; it runs under an
// address-space limit, a processor-time limit and the wall-clock limit that this side
// enforces, without network access and (except for .doc files, which need antiword) without
// starting programs. A few started workers wait for the next document (kWarmWorkers from the
// start, as many as were busy at once after a burst, up to kDocumentsReadAtOnce), each replaced
// after a failure and after kDocumentsPerWorker documents; a .doc file gets a fresh worker of
// its own.
//
//   intake::use_document_workers({.program = "/proc/self/exe"});  // once, at start
//   service::DocumentPayload payload = intake::document_workers().read(path, ".pdf");
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "intake/payload_budget.h"
#include "intake/worker_limits.h"
#include "service/document_payload.h"
#include "service/page_reading.h"

namespace docextract::intake {

struct WorkerSettings {
  // The program that serves worker_argument(): the running program itself, or (in
  // tests, whose own binary is not the program) the program as built.
  std::filesystem::path program;
  std::chrono::milliseconds wall_limit = kWorkerWallLimit;
  size_t warm_workers = kWarmWorkers;
  int documents_per_worker = kDocumentsPerWorker;
  size_t payload_budget_bytes = kPayloadBudgetBytes;
  std::chrono::milliseconds payload_budget_wait = kPayloadBudgetWait;
  // A document read page by page: the workers that draw its pages at once, and the bytes of
  // pictures one model request carries.
  size_t workers_per_document = kWorkersPerDocument;
  uint64_t page_picture_bytes = service::kMaxPagePictureBytes;
};

class PageCollector;

// The pages of a PDF or a TIFF to read (service/page_reading.h).
struct PageRequest {
  int pages = 0;                              // 1 to service::kMaxPages
  size_t most_pictures = service::kMaxPages;  // pictures of pages the provider takes at once
};

// What the workers are doing at one moment.
struct WorkerUsage {
  size_t busy = 0;     // documents being read, each by a worker
  size_t idle = 0;     // started workers waiting for the next document
  size_t waiting = 0;  // documents waiting for their turn to be read
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerSettings settings);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The payload of the stored document at `file_path`, whose lower-case extension is
  // `extension` (a parsed kind or a picture to convert, see document_reader.h), read by a worker.
  // Raises what reading raised there, with the same message and kind (intake::IntakeError, or
  // std::runtime_error for a file that cannot be read); a worker that fails (crash, limit, time,
  // broken reply) raises intake::IntakeError "Документ слишком большой или повреждён: " + the
  // reason. At most kDocumentsReadAtOnce documents are read at once, at most
  // kDocumentsReadAtOnceForOneClient of them for the same `client` (an HTTP client's address;
  // "" for the window); further callers wait. The payload holds its share of the budget for
  // documents (see payload_budget.h); when its bytes find no room in time, raises
  // service::ServerBusy and they are not read. Once `cancel` is requested (the program stops,
  // or the client left) a reading still waiting for its turn or its memory does not begin, and
  // a worker still reading is stopped: intake::IntakeError kReadingCancelledMessage.
  service::DocumentPayload read(const std::string& file_path, std::string_view extension,
                                std::string_view client = {}, std::stop_token cancel = {});

  // The payload of the PDF or TIFF at `file_path` read page by page (its first `request.pages`
  // pages, see page_reader.h): a text payload when every page read has text; otherwise an
  // image payload of its one picture, or of its parts (DocumentPayload::parts), pictures and
  // texts in page order. The pages are read by this request's worker and, when a turn is free
  // at once, by up to workers_per_document - 1 more at the same time: each worker takes the
  // next page as soon as it is done with one (a page without text is drawn at once by the
  // worker that found it so), holding one page at a time; every text and picture takes its
  // share of the budget as it arrives. Pages stop at the text's limit, at
  // `request.most_pictures` pictures and at page_picture_bytes of them (the first picture
  // always goes): DocumentPayload::pages says where and why. Raises like read(); a failure of
  // any of the workers fails the document and stops the others.
  service::DocumentPayload read_pages(const std::string& file_path, std::string_view extension,
                                      PageRequest request, std::string_view client = {},
                                      std::stop_token cancel = {});

  // Starts the waiting workers now instead of at the first document.
  void warm_up() noexcept;

  WorkerUsage usage();

  struct Worker;

 private:
  std::unique_ptr<Worker> start_worker(bool may_start_programs) const;
  std::unique_ptr<Worker> take_worker(bool may_start_programs, bool& reused);
  std::unique_ptr<Worker> fresh_worker(bool may_start_programs) const;
  void give_back(std::unique_ptr<Worker> worker);
  // A worker that has been sent `request`.
  std::unique_ptr<Worker> send_request(const std::string& request, bool may_start_programs);
  // A share of the budget for `bytes` of a payload, or the refusal (too large; ServerBusy).
  std::shared_ptr<const void> take_budget(size_t bytes, std::stop_token cancel);
  // One worker's session on a document read page by page (page_collector.h): opens the
  // document on a worker, calls `opened` with its number of pages, then reads the pages that
  // `pages` gives out until none is left. `session.worker` is left for the caller to give back
  // when `session.reusable`.
  struct PageSession;
  void read_page_session(const std::string& file_path, std::string_view extension, int asked,
                         PageCollector& pages, PageSession& session, std::stop_token stop,
                         const std::function<void(int total)>& opened);
  class Turn;
  // A turn of `client` (released when the pointer goes): waited for, or only if one is free
  // at once (else null).
  std::shared_ptr<void> wait_turn(std::string_view client, std::stop_token cancel);
  std::shared_ptr<void> try_extra_turn(std::string_view client);

  const WorkerSettings settings_;
  PayloadBudget budget_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> waiting_;  // guarded by mutex_

  // The turns to read a document: taken in all, and by client.
  std::mutex turns_mutex_;
  std::condition_variable_any turn_given_back_;
  std::ptrdiff_t turns_taken_ = 0;                               // guarded by turns_mutex_
  std::ptrdiff_t turns_awaited_ = 0;                             // guarded by turns_mutex_
  std::map<std::string, std::ptrdiff_t, std::less<>> taken_by_;  // guarded by turns_mutex_
};

// The workers that AIService::process_file_for_ai uses. The program sets them once at start,
// before any document arrives (main: the running program); test binaries set the program as
// built. Reading a document before they are set raises std::runtime_error.
void use_document_workers(WorkerSettings settings);
WorkerPool& document_workers();
// The usage of those workers; all zero before they are set.
WorkerUsage document_workers_usage();

}  // namespace docextract::intake
