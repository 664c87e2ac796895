// The program's memory for documents on their way to a model. A document that a worker read
// stays in memory (a cut text, a converted picture or a rendered page) until its request ends,
// and requests wait for models for minutes: together they hold no more than the budget. A
// reading whose bytes do not fit waits until enough is given back, for a bounded time.
//
//   PayloadBudget budget(512 << 20);
//   std::shared_ptr<const void> share = budget.take(bytes, std::chrono::seconds(30));
//   if (!share) refuse_as_busy();  // the bytes are not read; the share goes back when dropped
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>

namespace docextract::intake {

// The bytes of documents held at once, and how long a reading waits for its share.
inline constexpr size_t kPayloadBudgetBytes = size_t{512} * 1024 * 1024;
inline constexpr std::chrono::seconds kPayloadBudgetWait{30};

class PayloadBudget {
 public:
  explicit PayloadBudget(size_t bytes);

  // A share of `bytes`, given back when the last copy of the pointer goes; null when the
  // budget had no room within `patience` (or before `stop` was requested), or never can (more
  // than the whole budget).
  std::shared_ptr<const void> take(size_t bytes, std::chrono::milliseconds patience,
                                   std::stop_token stop = {});
  // Bytes given out now.
  size_t in_use() const;
  size_t total() const { return total_; }

 private:
  struct State;
  struct Share;
  const size_t total_;
  std::shared_ptr<State> state_;  // shared with the shares, which may outlive the budget
};

}  // namespace docextract::intake
