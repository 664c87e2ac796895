#include "intake/document_workers.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "intake/document_worker.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/worker_protocol.h"
#include "service/server_busy.h"
#include "sys/channel.h"
#include "sys/child_process.h"
#include "sys/file_io.h"
#include "sys/process_limits.h"

extern char** environ;

namespace docextract::intake {

struct DocumentWorkers::Worker {
  sys::ChildProcess process;
  sys::Fd channel;  // closed before the process is stopped
  int documents = 0;
};

namespace {

constexpr std::string_view kFailurePrefix = "Документ слишком большой или повреждён: ";
constexpr uint64_t kMebibyte = 1024 * 1024;

[[noreturn]] void fail(const std::string& reason) {
  throw IntakeError(std::string(kFailurePrefix) + reason);
}

std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::string memory_reason() {
  return "не хватило памяти (допускается не более " +
         std::to_string(kWorkerAddressSpaceBytes / kMebibyte) + " МБ)";
}

// Why a worker that stopped answering ended.
std::string ending_reason(const sys::ExitStatus& status) {
  if (status.signaled && status.code == SIGXCPU) {
    return "обработка заняла больше " + std::to_string(kWorkerCpuSecondsPerDocument) +
           " с процессорного времени";
  }
  if (status.signaled) {
    return "программа чтения документа аварийно завершилась (сигнал " +
           std::to_string(status.code) + ")";
  }
  return "программа чтения документа завершилась, не ответив (код выхода " +
         std::to_string(status.code) + ")";
}

// Under AddressSanitizer there is no address-space limit (its shadow memory alone reserves
// terabytes): instead its allocator returns nothing for one allocation above the limit, which
// bounds the sizes a hostile document can ask for, though not their sum.
std::optional<std::vector<std::string>> worker_environment() {
  if (!sys::kAddressSanitizerBuild) return std::nullopt;
  const std::string cap = "allocator_may_return_null=1:max_allocation_size_mb=" +
                          std::to_string(kWorkerAddressSpaceBytes / kMebibyte);
  std::vector<std::string> environment;
  std::string asan_options = "ASAN_OPTIONS=" + cap;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string entry = *variable;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan_options = entry + ":" + cap;
    } else {
      environment.push_back(std::move(entry));
    }
  }
  environment.push_back(std::move(asan_options));
  return environment;
}

class WarmUpAfter {
 public:
  explicit WarmUpAfter(DocumentWorkers& workers) : workers_(workers) {}
  ~WarmUpAfter() { workers_.warm_up(); }
  WarmUpAfter(const WarmUpAfter&) = delete;
  WarmUpAfter& operator=(const WarmUpAfter&) = delete;

 private:
  DocumentWorkers& workers_;
};

// A document whose bytes find no room in the budget for documents.
[[noreturn]] void refuse_for_budget(size_t bytes) {
  throw service::ServerBusy("Сервер занят другими документами: не хватает памяти ещё на " +
                            std::to_string((bytes + kMebibyte - 1) / kMebibyte) +
                            " МБ. Повторите запрос позже");
}

std::unique_ptr<DocumentWorkers> g_workers;  // set once at start, see use_document_workers
std::mutex g_workers_mutex;

[[noreturn]] void give_up() { throw IntakeError(kReadingCancelledMessage); }

// Stops the worker's whole process group when `cancel` is requested while it reads: its channel
// then closes and the reading ends at once. The process is collected by its owner as usual.
class StopOnCancel {
 public:
  StopOnCancel(std::stop_token cancel, pid_t pid)
      : callback_(std::move(cancel), [pid] { ::kill(-pid, SIGKILL); }) {}

 private:
  std::stop_callback<std::function<void()>> callback_;
};

}  // namespace

// One of the kDocumentsReadAtOnce turns, held while a document is read.
class DocumentWorkers::Turn {
 public:
  Turn(DocumentWorkers& workers, std::string_view client, std::stop_token cancel)
      : workers_(workers), client_(client) {
    std::unique_lock lock(workers_.turns_mutex_);
    ++workers_.turns_awaited_;
    const bool given = workers_.turn_given_back_.wait(lock, cancel, [&] {
      const auto mine = workers_.taken_by_.find(client_);
      return workers_.turns_taken_ < kDocumentsReadAtOnce &&
             (mine == workers_.taken_by_.end() || mine->second < kDocumentsReadAtOnceForOneClient);
    });
    --workers_.turns_awaited_;
    if (!given || cancel.stop_requested()) give_up();
    ++workers_.turns_taken_;
    ++workers_.taken_by_[client_];
  }
  ~Turn() {
    {
      std::lock_guard lock(workers_.turns_mutex_);
      --workers_.turns_taken_;
      const auto mine = workers_.taken_by_.find(client_);
      if (--mine->second == 0) workers_.taken_by_.erase(mine);
    }
    workers_.turn_given_back_.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  DocumentWorkers& workers_;
  const std::string client_;
};

DocumentWorkers::DocumentWorkers(WorkerSettings settings)
    : settings_(std::move(settings)), budget_(settings_.payload_budget_bytes) {}

DocumentWorkers::~DocumentWorkers() = default;

std::unique_ptr<DocumentWorkers::Worker> DocumentWorkers::start_worker(
    bool may_start_programs) const {
  sys::SocketPair channel = sys::socket_pair();
  sys::SpawnOptions options;
  options.stdin_fd = channel.second.get();
  options.stdout_fd = sys::kNullStream;  // whatever a library prints goes nowhere
  options.stderr_fd = sys::kInheritStream;
  options.own_process_group = true;
  options.environment = worker_environment();
  const std::string argument(may_start_programs ? kDocWorkerArgument : kDocumentWorkerArgument);
  auto worker = std::unique_ptr<Worker>(new Worker{
      sys::ChildProcess::spawn(settings_.program, {argument}, options), std::move(channel.first)});
  sys::ProcessLimits limits;
  limits.address_space_bytes = sys::kAddressSanitizerBuild ? 0 : kWorkerAddressSpaceBytes;
  limits.cpu_seconds = kWorkerCpuSecondsPerDocument;
  limits.cpu_seconds_hard =
      kWorkerCpuSecondsPerDocument * static_cast<unsigned>(settings_.documents_per_worker + 1);
  if (const int error = sys::limit_process(worker->process.pid(), limits)) {
    throw std::system_error(error, std::generic_category(), "prlimit");
  }
  return worker;
}

std::unique_ptr<DocumentWorkers::Worker> DocumentWorkers::take_worker(bool may_start_programs,
                                                                      bool& reused) {
  reused = false;
  if (!may_start_programs) {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty()) {
      std::unique_ptr<Worker> worker = std::move(waiting_.back());
      waiting_.pop_back();
      reused = true;
      return worker;
    }
  }
  return fresh_worker(may_start_programs);
}

std::unique_ptr<DocumentWorkers::Worker> DocumentWorkers::fresh_worker(
    bool may_start_programs) const {
  try {
    return start_worker(may_start_programs);
  } catch (const std::system_error& error) {
    if (error.code().value() == EMFILE || error.code().value() == ENFILE) {
      throw service::ServerBusy(
          "Сервер исчерпал открытые файлы и не может запустить чтение документа: повторите "
          "запрос позже");
    }
    fail("не удалось запустить программу чтения документа (" +
         sys::error_text(error.code().value()) + ")");
  }
}

void DocumentWorkers::give_back(std::unique_ptr<Worker> worker) {
  std::lock_guard lock(mutex_);
  // Workers started for a burst stay for the next one, up to as many as read at once.
  if (worker->documents < settings_.documents_per_worker &&
      waiting_.size() < std::max<size_t>(settings_.warm_workers, kDocumentsReadAtOnce)) {
    waiting_.push_back(std::move(worker));
  }
}

void DocumentWorkers::warm_up() noexcept {
  try {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (waiting_.size() >= settings_.warm_workers) return;
      }
      std::unique_ptr<Worker> worker = start_worker(false);
      std::lock_guard lock(mutex_);
      if (waiting_.size() >= settings_.warm_workers) return;
      waiting_.push_back(std::move(worker));
    }
  } catch (const std::exception&) {
    // No worker can be started now: the next document says why.
  }
}

WorkerUsage DocumentWorkers::usage() {
  WorkerUsage usage;
  {
    std::lock_guard lock(turns_mutex_);
    usage.busy = static_cast<size_t>(turns_taken_);
    usage.waiting = static_cast<size_t>(turns_awaited_);
  }
  std::lock_guard lock(mutex_);
  usage.idle = waiting_.size();
  return usage;
}

service::DocumentPayload DocumentWorkers::read(const std::string& file_path,
                                               std::string_view extension, std::string_view client,
                                               std::stop_token cancel) {
  const Turn turn(*this, client, cancel);
  // Whatever happens to this document, workers are waiting for the next one afterwards.
  const WarmUpAfter warm_up_after(*this);

  const bool may_start_programs = extension == ".doc";
  const std::string request = encode_request({file_path, std::string(extension)});
  bool reused = false;
  std::unique_ptr<Worker> worker = take_worker(may_start_programs, reused);
  if (sys::send_all(worker->channel.get(), request) != 0 && reused) {
    // A waiting worker that ended meanwhile: a fresh one, never another that waited as long.
    worker = fresh_worker(may_start_programs);
    (void)sys::send_all(worker->channel.get(), request);
  }

  const auto deadline = sys::Clock::now() + settings_.wall_limit;
  sys::DeadlineReader reader(worker->channel.get(), deadline);
  std::string line;
  std::optional<WorkerReplyHead> head;
  std::string body;
  std::shared_ptr<const void> budget_share;
  std::optional<StopOnCancel> stop_on_cancel(std::in_place, cancel, worker->process.pid());
  sys::ReadStatus status = reader.read_line(line, kMaxWorkerHeadBytes);
  if (status == sys::ReadStatus::kOk) {
    head = decode_reply_head(line);
    if (head && head->outcome == WorkerOutcome::kPayload) {
      // The payload's bytes are taken in only when the program has room for them; the worker
      // waits meanwhile, and is not given another document when they are refused.
      if (head->size > budget_.total()) {
        fail("он занял бы " + std::to_string(head->size / kMebibyte) +
             " МБ памяти (допускается не более " + std::to_string(budget_.total() / kMebibyte) +
             " МБ)");
      }
      budget_share = budget_.take(head->size, settings_.payload_budget_wait, cancel);
      if (cancel.stop_requested()) give_up();
      if (!budget_share) refuse_for_budget(head->size);
    }
    if (head) status = reader.read_exactly(body, head->size);
  }
  switch (status) {
    case sys::ReadStatus::kOk:
      if (head) break;
      [[fallthrough]];
    case sys::ReadStatus::kTooLong:
      fail("программа чтения документа вернула неверный ответ");
    case sys::ReadStatus::kTimedOut:
      fail("обработка заняла больше " + seconds_text(settings_.wall_limit) + " с");
    case sys::ReadStatus::kClosed:
    case sys::ReadStatus::kFailed: {
      stop_on_cancel.reset();  // before the process is collected and its id may be reused
      worker->channel.reset();
      std::optional<sys::ExitStatus> ended = worker->process.wait_until(deadline);
      if (cancel.stop_requested()) give_up();
      if (!ended) fail("обработка заняла больше " + seconds_text(settings_.wall_limit) + " с");
      fail(ending_reason(*ended));
    }
  }

  stop_on_cancel.reset();
  if (cancel.stop_requested()) give_up();  // the worker may have been stopped after its reply
  ++worker->documents;
  // A worker that ran out of memory is not trusted with another document.
  if (!may_start_programs && head->outcome != WorkerOutcome::kOutOfMemory) {
    give_back(std::move(worker));
  }

  switch (head->outcome) {
    case WorkerOutcome::kPayload: {
      service::DocumentPayload payload =
          payload_from_reply(std::move(*head), std::move(body), final_component(file_path));
      payload.budget_share = std::move(budget_share);
      return payload;
    }
    case WorkerOutcome::kIntakeError:
      throw IntakeError(body);
    case WorkerOutcome::kOtherError:
      throw std::runtime_error(body);
    case WorkerOutcome::kOutOfMemory:
      fail(memory_reason());
  }
  fail("программа чтения документа вернула неверный ответ");
}

void use_document_workers(WorkerSettings settings) {
  std::lock_guard lock(g_workers_mutex);
  g_workers = std::make_unique<DocumentWorkers>(std::move(settings));
}

DocumentWorkers& document_workers() {
  std::lock_guard lock(g_workers_mutex);
  if (!g_workers) throw std::runtime_error("Программа чтения документов не настроена");
  return *g_workers;
}

WorkerUsage document_workers_usage() {
  std::lock_guard lock(g_workers_mutex);
  return g_workers ? g_workers->usage() : WorkerUsage{};
}

}  // namespace docextract::intake
