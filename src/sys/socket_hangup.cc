#include "sys/socket_hangup.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace docextract::sys {
namespace {

// Hang-ups taken from the kernel per wait; more are taken by the next one.
constexpr int kHangupsPerWait = 64;
// The key of the descriptor that interrupts a wait; a socket's key is never this.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

HangupWatch::HangupWatch()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_ || !wake_) fail("epoll_create1/eventfd");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeKey;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) fail("epoll_ctl");
}

void HangupWatch::add(int fd, std::uint64_t key) {
  epoll_event event{};
  // One report per socket: a peer that has gone stays gone, and would be reported again by
  // every wait until the socket is removed.
  event.events = EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = key;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) fail("epoll_ctl");
}

void HangupWatch::remove(int fd) noexcept { ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

std::vector<std::uint64_t> HangupWatch::wait(std::chrono::milliseconds timeout) {
  epoll_event events[kHangupsPerWait];
  const int ready = ::epoll_wait(epoll_.get(), events, kHangupsPerWait,
                                 static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < ready; ++i) {  // none when interrupted by a signal: the caller looks again
    if (events[i].data.u64 == kWakeKey) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
    } else {
      keys.push_back(events[i].data.u64);
    }
  }
  return keys;
}

void HangupWatch::interrupt() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void shut_down_socket(int fd) noexcept { ::shutdown(fd, SHUT_RDWR); }

}  // namespace docextract::sys
