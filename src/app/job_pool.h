// Runs jobs on up to `max_threads` threads, each started when a job finds no idle thread and
// ended after kJobThreadIdleLife without work, so that a quiet server holds few threads. Up to
// `max_threads` jobs run at once and up to `max_waiting` more wait for a thread; beyond that
// try_submit refuses.
//
//   JobPool pool(256, 1024);
//   if (!pool.try_submit([] { work(); })) refuse_as_busy();
//   pool.wait_idle();  // every submitted job has finished
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace docextract::app {

inline constexpr std::chrono::seconds kJobThreadIdleLife{30};

class JobPool {
 public:
  JobPool(std::size_t max_threads, std::size_t max_waiting);
  // Waits for the jobs already submitted, then for every thread.
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Queues `job`; false (and `job` dropped) when max_threads jobs run and max_waiting wait.
  bool try_submit(std::function<void()> job);
  // True when a job submitted now would be refused.
  bool full() const;
  // Jobs submitted that wait for a thread.
  std::size_t waiting() const;
  // Waits until no job waits or runs.
  void wait_idle();

 private:
  void work(std::list<std::thread>::iterator self);
  void join_finished();  // with mutex_ held

  const std::size_t max_threads_;
  const std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  std::list<std::thread> threads_;
  std::list<std::thread> finished_;  // ended threads, joined at the next chance
  std::size_t idle_threads_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace docextract::app
