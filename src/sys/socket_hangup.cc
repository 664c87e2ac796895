#include "sys/socket_hangup.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

namespace docextract::sys {

std::vector<bool> wait_for_hangup(std::span<const int> fds, std::chrono::milliseconds timeout) {
  std::vector<bool> gone(fds.size(), false);
  if (fds.empty()) {
    std::this_thread::sleep_for(timeout);
    return gone;
  }
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (int fd : fds) polled.push_back({fd, POLLRDHUP, 0});
  const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
  if (ready <= 0) return gone;  // nothing, or interrupted: the caller looks again soon
  for (size_t i = 0; i < polled.size(); ++i) {
    gone[i] = (polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return gone;
}

void shut_down_socket(int fd) noexcept { ::shutdown(fd, SHUT_RDWR); }

}  // namespace docextract::sys
