// The document workers of this process: child processes that parse documents, so that a
// hostile file can at worst end a worker, never the program. A worker is the program itself
// started again with kDocumentWorkerArgument (posix_spawn, no shell), in a process group of its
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
#include <filesystem>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "intake/worker_limits.h"
#include "service/document_payload.h"

namespace docextract::intake {

struct WorkerSettings {
  // The program that serves kDocumentWorkerArgument: the running program itself, or (in
  // tests, whose own binary is not the program) the program as built.
  std::filesystem::path program;
  std::chrono::milliseconds wall_limit = kWorkerWallLimit;
  size_t warm_workers = kWarmWorkers;
  int documents_per_worker = kDocumentsPerWorker;
};

class DocumentWorkers {
 public:
  explicit DocumentWorkers(WorkerSettings settings);
  ~DocumentWorkers();
  DocumentWorkers(const DocumentWorkers&) = delete;
  DocumentWorkers& operator=(const DocumentWorkers&) = delete;

  // The payload of the stored document at `file_path`, whose lower-case extension is
  // `extension` (a parsed kind or a picture to convert, see document_reader.h), read by a worker. Raises what reading
  // raised there, with the same message and kind (intake::IntakeError, or std::runtime_error
  // for a file that cannot be read); a worker that fails (crash, limit, time, broken reply)
  // raises intake::IntakeError "Документ слишком большой или повреждён: " + the reason.
  // At most kDocumentsReadAtOnce documents are read at once; further callers wait.
  service::DocumentPayload read(const std::string& file_path, std::string_view extension);

  // Starts the waiting workers now instead of at the first document.
  void warm_up() noexcept;

 private:
  struct Worker;
  std::unique_ptr<Worker> start_worker(bool may_start_programs) const;
  std::unique_ptr<Worker> take_worker(bool may_start_programs, bool& reused);
  void give_back(std::unique_ptr<Worker> worker);

  const WorkerSettings settings_;
  std::counting_semaphore<kDocumentsReadAtOnce> turns_{kDocumentsReadAtOnce};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> waiting_;  // guarded by mutex_
};

// The workers that AIService::process_file_for_ai uses. The program sets them once at start,
// before any document arrives (main: the running program); test binaries set the program as
// built. Reading a document before they are set raises std::runtime_error.
void use_document_workers(WorkerSettings settings);
DocumentWorkers& document_workers();

}  // namespace docextract::intake
