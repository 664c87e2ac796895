// Looks at connected sockets from outside the code that reads them: whether the peer has hung
// up, and ending a connection so that its reader sees the end at once.
//
//   std::vector<bool> gone = sys::wait_for_hangup(fds, std::chrono::milliseconds(200));
//   sys::shut_down_socket(fd);  // the reader's next recv() returns 0
#pragma once

#include <chrono>
#include <span>
#include <vector>

namespace docextract::sys {

// Waits up to `timeout` for any socket of `fds` to be closed or half-closed by its peer (or to
// fail). Unread data waiting on a socket does not count. Element i is true when fds[i] has
// hung up. Without sockets it just sleeps for `timeout`.
std::vector<bool> wait_for_hangup(std::span<const int> fds, std::chrono::milliseconds timeout);

// Shuts down both directions of the connection on `fd` (the descriptor stays open and owned
// by its owner).
void shut_down_socket(int fd) noexcept;

}  // namespace docextract::sys
