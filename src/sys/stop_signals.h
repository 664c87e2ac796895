// The signals that ask a service to stop (SIGTERM, SIGINT), received as plain reads from a
// signalfd: no handler runs, so nothing is done inside a signal's context.
//
//   sys::StopSignals stop;           // in main, before any thread starts
//   ... start the threads ...
//   int signal = stop.wait();        // blocks until SIGTERM or SIGINT
//
// The signals stay blocked in every thread started after the constructor; child processes
// started through sys::ChildProcess get the default mask back.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>

#include "sys/fd.h"

namespace docextract::sys {

class StopSignals {
 public:
  // Blocks SIGTERM and SIGINT in the calling thread and opens the signalfd. Throws
  // std::system_error when either fails.
  StopSignals();
  // Closes the signalfd and unblocks the signals again.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits for the next stop signal and returns its number.
  int wait();
  // The same, giving up after `limit`: nothing then.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  sigset_t signals_{};
  sigset_t previous_{};
  Fd fd_;
};

}  // namespace docextract::sys
