#include "intake/worker_exchange.h"

#include <signal.h>

#include <stdexcept>
#include <utility>

#include "intake/intake_error.h"
#include "intake/worker_limits.h"

namespace docextract::intake {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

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

}  // namespace

void fail_worker(const std::string& reason) {
  throw IntakeError(std::string(kWorkerFailurePrefix) + reason);
}

void give_up() { throw IntakeError(kReadingCancelledMessage); }

void raise_error_reply(const WorkerReplyHead& head, const std::string& body) {
  switch (head.outcome) {
    case WorkerOutcome::kIntakeError:
      throw IntakeError(body);
    case WorkerOutcome::kOtherError:
      throw std::runtime_error(body);
    case WorkerOutcome::kOutOfMemory:
      fail_worker(worker_memory_reason());
    default:
      fail_worker("программа чтения документа вернула неверный ответ");
  }
}

std::string worker_memory_reason() {
  return "не хватило памяти (допускается не более " +
         std::to_string(kWorkerAddressSpaceBytes / kMiB) + " МБ)";
}

std::string worker_time_reason(std::chrono::milliseconds limit) {
  return "обработка заняла больше " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " с";
}

// The stop kills the worker's whole process group while it reads: its channel then closes and
// the reading ends at once. The process is collected by its owner as usual.
WorkerExchange::WorkerExchange(WorkerPool::Worker& worker, sys::Clock::time_point deadline,
                               std::chrono::milliseconds wall_limit, std::stop_token stop)
    : worker_(worker),
      deadline_(deadline),
      wall_limit_(wall_limit),
      stop_(std::move(stop)),
      reader_(worker.channel.get(), deadline) {
  stop_worker_.emplace(stop_, [pid = worker.process.pid()] { ::kill(-pid, SIGKILL); });
}

WorkerReplyHead WorkerExchange::next_head() {
  std::string line;
  const sys::ReadStatus status = reader_.read_line(line, kMaxWorkerHeadBytes);
  if (status != sys::ReadStatus::kOk) fail_status(status);
  std::optional<WorkerReplyHead> head = decode_reply_head(line);
  if (!head) fail_status(sys::ReadStatus::kTooLong);
  return std::move(*head);
}

std::string WorkerExchange::body(size_t size) {
  std::string body;
  const sys::ReadStatus status = reader_.read_exactly(body, size);
  if (status != sys::ReadStatus::kOk) fail_status(status);
  return body;
}

void WorkerExchange::finish() {
  stop_worker_.reset();
  if (stop_.stop_requested()) give_up();  // the worker may have been stopped after its reply
}

void WorkerExchange::fail_status(sys::ReadStatus status) {
  switch (status) {
    case sys::ReadStatus::kOk:
    case sys::ReadStatus::kTooLong:
      fail_worker("программа чтения документа вернула неверный ответ");
    case sys::ReadStatus::kTimedOut:
      fail_worker(worker_time_reason(wall_limit_));
    case sys::ReadStatus::kClosed:
    case sys::ReadStatus::kFailed:
      break;
  }
  stop_worker_.reset();  // before the process is collected and its id may be reused
  worker_.channel.reset();
  std::optional<sys::ExitStatus> ended = worker_.process.wait_until(deadline_);
  if (stop_.stop_requested()) give_up();
  if (!ended) fail_worker(worker_time_reason(wall_limit_));
  fail_worker(ending_reason(*ended));
}

}  // namespace docextract::intake
