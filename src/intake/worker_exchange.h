// One request to a document worker and its reply, read message by message (worker_protocol.h)
// within the worker's wall-clock limit. Every way a worker can fail (a broken reply, too much
// time, a crash, a processor-time limit) becomes intake::IntakeError "Документ слишком большой
// или повреждён: " + the reason; a reading whose stop is requested stops the worker at once
// and raises intake::IntakeError kReadingCancelledMessage. Used by WorkerPool only.
//
//   WorkerExchange exchange(*worker, deadline, cancel);
//   WorkerReplyHead head = exchange.next_head();
//   std::string body = exchange.body(head.size);
//   exchange.finish();  // the reply is read: the worker may take another request
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "intake/worker_pool.h"
#include "intake/worker_protocol.h"
#include "sys/channel.h"
#include "sys/child_process.h"

namespace docextract::intake {

struct WorkerPool::Worker {
  sys::ChildProcess process;
  sys::Fd channel;  // closed before the process is stopped
  int documents = 0;
};

// The failure of a document's reading: IntakeError kWorkerFailurePrefix + `reason`.
inline constexpr std::string_view kWorkerFailurePrefix = "Документ слишком большой или повреждён: ";
[[noreturn]] void fail_worker(const std::string& reason);
// The failure of a reading whose stop was requested: IntakeError kReadingCancelledMessage.
[[noreturn]] void give_up();
// The reason given for a worker that ran out of memory.
std::string worker_memory_reason();
// Raises what a worker's error reply says: IntakeError for an error of the document,
// std::runtime_error for another, the worker's failure for running out of memory or for a
// reply of any other kind.
[[noreturn]] void raise_error_reply(const WorkerReplyHead& head, const std::string& body);
// The reason given for a worker that took longer than `limit`.
std::string worker_time_reason(std::chrono::milliseconds limit);

class WorkerExchange {
 public:
  // Reads the reply of the request just sent to `worker` until `deadline`; `stop` stops the
  // worker's whole process group.
  WorkerExchange(WorkerPool::Worker& worker, sys::Clock::time_point deadline,
                 std::chrono::milliseconds wall_limit, std::stop_token stop);
  WorkerExchange(const WorkerExchange&) = delete;
  WorkerExchange& operator=(const WorkerExchange&) = delete;

  // The next message's head.
  WorkerReplyHead next_head();
  // The body of the message whose head came last: `size` bytes.
  std::string body(size_t size);
  // The reply has been read whole: the worker is no longer stopped with the reading (its
  // process may be collected and its id reused). Raises kReadingCancelledMessage when the
  // stop came meanwhile.
  void finish();

 private:
  [[noreturn]] void fail_status(sys::ReadStatus status);

  WorkerPool::Worker& worker_;
  const sys::Clock::time_point deadline_;
  const std::chrono::milliseconds wall_limit_;
  const std::stop_token stop_;
  sys::DeadlineReader reader_;
  std::optional<std::stop_callback<std::function<void()>>> stop_worker_;
};

}  // namespace docextract::intake
