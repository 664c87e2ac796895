#include "intake/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/worker_exchange.h"
#include "intake/worker_main.h"
#include "intake/worker_protocol.h"
#include "service/server_busy.h"
#include "sys/channel.h"
#include "sys/child_process.h"
#include "sys/file_io.h"
#include "sys/memory_tuning.h"
#include "sys/process_limits.h"

extern char** environ;

namespace docextract::intake {

namespace {

constexpr uint64_t kMebibyte = 1024 * 1024;

[[noreturn]] void fail(const std::string& reason) { fail_worker(reason); }

// This process's environment with `option` added to the colon-separated list `name` holds.
std::vector<std::string> with_option(std::string_view name, const std::string& option) {
  const std::string prefix = std::string(name) + "=";
  std::vector<std::string> environment;
  std::string list = prefix + option;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string entry = *variable;
    if (entry.rfind(prefix, 0) == 0) {
      list = entry + ":" + option;
    } else {
      environment.push_back(std::move(entry));
    }
  }
  environment.push_back(std::move(list));
  return environment;
}

// A worker's environment: this process's own, with glibc's allocator tuned for documents (see
// sys::kDocumentMallocTunable). Under AddressSanitizer there is no address-space limit (its
// shadow memory alone reserves terabytes): instead its allocator returns nothing for one
// allocation above the limit, which bounds the sizes a hostile document can ask for, though not
// their sum.
std::vector<std::string> worker_environment() {
  if (!sys::kAddressSanitizerBuild) {
    return with_option("GLIBC_TUNABLES", std::string(sys::kDocumentMallocTunable));
  }
  return with_option("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=" +
                                         std::to_string(kWorkerAddressSpaceBytes / kMebibyte));
}

class WarmUpAfter {
 public:
  explicit WarmUpAfter(WorkerPool& workers) : workers_(workers) {}
  ~WarmUpAfter() { workers_.warm_up(); }
  WarmUpAfter(const WarmUpAfter&) = delete;
  WarmUpAfter& operator=(const WarmUpAfter&) = delete;

 private:
  WorkerPool& workers_;
};

// A document whose bytes find no room in the budget for documents.
[[noreturn]] void refuse_for_budget(size_t bytes) {
  throw service::ServerBusy("Сервер занят другими документами: не хватает памяти ещё на " +
                            std::to_string((bytes + kMebibyte - 1) / kMebibyte) +
                            " МБ. Повторите запрос позже");
}

std::unique_ptr<WorkerPool> g_workers;  // set once at start, see use_document_workers
std::mutex g_workers_mutex;

}  // namespace

// One of the kDocumentsReadAtOnce turns, held while a document is read.
class WorkerPool::Turn {
 public:
  Turn(WorkerPool& workers, std::string_view client, std::stop_token cancel)
      : workers_(workers), client_(client) {
    std::unique_lock lock(workers_.turns_mutex_);
    ++workers_.turns_awaited_;
    const bool given = workers_.turn_given_back_.wait(lock, cancel, [&] { return free(); });
    --workers_.turns_awaited_;
    if (!given || cancel.stop_requested()) give_up();
    ++workers_.turns_taken_;
    ++workers_.taken_by_[client_];
  }
  // A turn taken only when one is free now; held() tells.
  Turn(WorkerPool& workers, std::string_view client, std::try_to_lock_t)
      : workers_(workers), client_(client), held_(false) {
    std::lock_guard lock(workers_.turns_mutex_);
    if (!free()) return;
    ++workers_.turns_taken_;
    ++workers_.taken_by_[client_];
    held_ = true;
  }
  ~Turn() {
    if (!held_) return;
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

  bool held() const { return held_; }

 private:
  // Guarded by the caller's lock of turns_mutex_.
  bool free() const {
    const auto mine = workers_.taken_by_.find(client_);
    return workers_.turns_taken_ < kDocumentsReadAtOnce &&
           (mine == workers_.taken_by_.end() || mine->second < kDocumentsReadAtOnceForOneClient);
  }

  WorkerPool& workers_;
  const std::string client_;
  bool held_ = true;
};

std::shared_ptr<void> WorkerPool::wait_turn(std::string_view client, std::stop_token cancel) {
  return std::make_shared<Turn>(*this, client, std::move(cancel));
}

std::shared_ptr<void> WorkerPool::try_extra_turn(std::string_view client) {
  auto turn = std::make_shared<Turn>(*this, client, std::try_to_lock);
  if (!turn->held()) return nullptr;
  return turn;
}

WorkerPool::WorkerPool(WorkerSettings settings)
    : settings_(std::move(settings)), budget_(settings_.payload_budget_bytes) {}

WorkerPool::~WorkerPool() = default;

std::unique_ptr<WorkerPool::Worker> WorkerPool::start_worker(bool may_start_programs) const {
  sys::SocketPair channel = sys::socket_pair();
  sys::SpawnOptions options;
  options.stdin_fd = channel.second.get();
  options.stdout_fd = sys::kNullStream;  // whatever a library prints goes nowhere
  options.stderr_fd = sys::kInheritStream;
  options.own_process_group = true;
  options.environment = worker_environment();
  const std::string argument(worker_argument(may_start_programs));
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

std::unique_ptr<WorkerPool::Worker> WorkerPool::take_worker(bool may_start_programs, bool& reused) {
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

std::unique_ptr<WorkerPool::Worker> WorkerPool::fresh_worker(bool may_start_programs) const {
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

void WorkerPool::give_back(std::unique_ptr<Worker> worker) {
  std::lock_guard lock(mutex_);
  // Workers started for a burst stay for the next one, up to as many as read at once.
  if (worker->documents < settings_.documents_per_worker &&
      waiting_.size() < std::max<size_t>(settings_.warm_workers, kDocumentsReadAtOnce)) {
    waiting_.push_back(std::move(worker));
  }
}

void WorkerPool::warm_up() noexcept {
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

WorkerUsage WorkerPool::usage() {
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

std::unique_ptr<WorkerPool::Worker> WorkerPool::send_request(const std::string& request,
                                                             bool may_start_programs) {
  bool reused = false;
  std::unique_ptr<Worker> worker = take_worker(may_start_programs, reused);
  if (sys::send_all(worker->channel.get(), request) != 0 && reused) {
    // A waiting worker that ended meanwhile: a fresh one, never another that waited as long.
    worker = fresh_worker(may_start_programs);
    (void)sys::send_all(worker->channel.get(), request);
  }
  return worker;
}

std::shared_ptr<const void> WorkerPool::take_budget(size_t bytes, std::stop_token cancel) {
  // The bytes are taken in only when the program has room for them; the worker waits
  // meanwhile, and is not given another document when they are refused.
  if (bytes > budget_.total()) {
    fail("он занял бы " + std::to_string(bytes / kMebibyte) + " МБ памяти (допускается не более " +
         std::to_string(budget_.total() / kMebibyte) + " МБ)");
  }
  std::shared_ptr<const void> share = budget_.take(bytes, settings_.payload_budget_wait, cancel);
  if (cancel.stop_requested()) give_up();
  if (!share) refuse_for_budget(bytes);
  return share;
}

service::DocumentPayload WorkerPool::read(const std::string& file_path, std::string_view extension,
                                          std::string_view client, std::stop_token cancel) {
  const Turn turn(*this, client, cancel);
  // Whatever happens to this document, workers are waiting for the next one afterwards.
  const WarmUpAfter warm_up_after(*this);

  const bool may_start_programs = extension == ".doc";
  std::unique_ptr<Worker> worker =
      send_request(encode_request({file_path, std::string(extension)}), may_start_programs);

  WorkerExchange exchange(*worker, sys::Clock::now() + settings_.wall_limit, settings_.wall_limit,
                          cancel);
  WorkerReplyHead head = exchange.next_head();
  std::shared_ptr<const void> budget_share;
  if (head.outcome == WorkerOutcome::kPayload) budget_share = take_budget(head.size, cancel);
  std::string body = exchange.body(head.size);
  exchange.finish();

  ++worker->documents;
  // A worker that ran out of memory is not trusted with another document.
  if (!may_start_programs && head.outcome != WorkerOutcome::kOutOfMemory) {
    give_back(std::move(worker));
  }

  if (head.outcome != WorkerOutcome::kPayload) raise_error_reply(head, body);
  service::DocumentPayload payload =
      payload_from_reply(std::move(head), std::move(body), final_component(file_path));
  payload.budget_share = std::move(budget_share);
  return payload;
}

void use_document_workers(WorkerSettings settings) {
  std::lock_guard lock(g_workers_mutex);
  g_workers = std::make_unique<WorkerPool>(std::move(settings));
}

WorkerPool& document_workers() {
  std::lock_guard lock(g_workers_mutex);
  if (!g_workers) throw std::runtime_error("Программа чтения документов не настроена");
  return *g_workers;
}

WorkerUsage document_workers_usage() {
  std::lock_guard lock(g_workers_mutex);
  return g_workers ? g_workers->usage() : WorkerUsage{};
}

}  // namespace docextract::intake
