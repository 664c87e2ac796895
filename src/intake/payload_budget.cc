#include "intake/payload_budget.h"

namespace docextract::intake {

struct PayloadBudget::State {
  std::mutex mutex;
  std::condition_variable_any returned;
  size_t free = 0;
};

// One share: its bytes go back to the budget with it.
struct PayloadBudget::Share {
  std::shared_ptr<State> state;
  size_t bytes = 0;

  Share(std::shared_ptr<State> owner, size_t taken) : state(std::move(owner)), bytes(taken) {}
  ~Share() {
    {
      std::lock_guard lock(state->mutex);
      state->free += bytes;
    }
    state->returned.notify_all();
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
};

PayloadBudget::PayloadBudget(size_t bytes) : total_(bytes), state_(std::make_shared<State>()) {
  state_->free = bytes;
}

std::shared_ptr<const void> PayloadBudget::take(size_t bytes, std::chrono::milliseconds patience,
                                                std::stop_token stop) {
  if (bytes > total_) return nullptr;
  std::unique_lock lock(state_->mutex);
  if (!state_->returned.wait_for(lock, stop, patience, [&] { return state_->free >= bytes; })) {
    return nullptr;
  }
  state_->free -= bytes;
  lock.unlock();
  return std::make_shared<const Share>(state_, bytes);
}

size_t PayloadBudget::in_use() const {
  std::lock_guard lock(state_->mutex);
  return total_ - state_->free;
}

}  // namespace docextract::intake
