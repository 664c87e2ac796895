#include "app/job_pool.h"

namespace docextract::app {

JobPool::JobPool(std::size_t max_threads, std::size_t max_waiting)
    : max_threads_(max_threads), max_waiting_(max_waiting) {}

JobPool::~JobPool() {
  std::list<std::thread> all;
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
    stopping_ = true;
    work_ready_.notify_all();
  }
  // Threads move themselves to finished_ as they end; wait until all have.
  for (;;) {
    std::unique_lock lock(mutex_);
    all.splice(all.end(), finished_);
    if (threads_.empty()) break;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& thread : all) thread.join();
}

bool JobPool::try_submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  join_finished();
  if (running_ + waiting_.size() >= max_threads_ + max_waiting_) return false;
  waiting_.push_back(std::move(job));
  if (idle_threads_ >= waiting_.size() || threads_.size() >= max_threads_) {
    work_ready_.notify_one();
    return true;
  }
  threads_.emplace_back();
  const auto self = std::prev(threads_.end());
  *self = std::thread([this, self] { work(self); });
  return true;
}

bool JobPool::full() const {
  std::lock_guard lock(mutex_);
  return running_ + waiting_.size() >= max_threads_ + max_waiting_;
}

std::size_t JobPool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void JobPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
}

void JobPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    const bool has_work = work_ready_.wait_for(lock, kJobThreadIdleLife,
                                               [this] { return stopping_ || !waiting_.empty(); });
    --idle_threads_;
    if (waiting_.empty() && (stopping_ || !has_work)) break;
    std::function<void()> job = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    job();  // jobs catch their own errors
    job = nullptr;
    lock.lock();
    --running_;
    if (waiting_.empty() && running_ == 0) idle_.notify_all();
  }
  finished_.splice(finished_.end(), threads_, self);
}

void JobPool::join_finished() {
  for (std::thread& thread : finished_) {
    // An ended thread has left work() already or is about to; joining waits only for that.
    if (thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  finished_.clear();
}

}  // namespace docextract::app
