#include "sys/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <system_error>

namespace docextract::sys {

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGINT);
  if (const int error = pthread_sigmask(SIG_BLOCK, &signals_, &previous_); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  }
  fd_ = Fd(::signalfd(-1, &signals_, SFD_CLOEXEC));
  if (!fd_) {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    throw std::system_error(error, std::generic_category(), "signalfd");
  }
}

StopSignals::~StopSignals() {
  fd_.reset();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int StopSignals::wait() {
  for (;;) {
    if (std::optional<int> signal = wait_for(std::chrono::hours(1))) return *signal;
  }
}

std::optional<int> StopSignals::wait_for(std::chrono::milliseconds limit) {
  pollfd polled{fd_.get(), POLLIN, 0};
  const int ready = ::poll(&polled, 1, static_cast<int>(limit.count()));
  if (ready <= 0) return std::nullopt;  // timeout, or interrupted: the caller asks again
  signalfd_siginfo info{};
  if (::read(fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    return std::nullopt;
  }
  return static_cast<int>(info.ssi_signo);
}

}  // namespace docextract::sys
