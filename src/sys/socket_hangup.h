// Looks at connected sockets from outside the code that reads them: whether the peer has hung
// up, and ending a connection so that its reader sees the end at once.
//
//   HangupWatch watch;
//   watch.add(fd, 7);                           // while nobody reads fd
//   for (std::uint64_t key : watch.wait(100ms))  // 7 once the peer of fd has gone
//     ...;
//   watch.remove(fd);                           // before fd is closed
//   sys::shut_down_socket(fd);                  // the reader's next recv() returns 0
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "sys/fd.h"

namespace docextract::sys {

// Sockets watched for a peer that closes or half-closes the connection, or for a failure;
// unread data does not count. A socket is registered once and costs nothing while its peer is
// quiet, so a wait does not grow with the number watched. Safe to use from several threads.
class HangupWatch {
 public:
  HangupWatch();  // throws std::system_error
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  // Starts watching `fd`, reported as `key`. Throws std::system_error.
  void add(int fd, std::uint64_t key);
  // Stops watching `fd` (nothing when it is not watched).
  void remove(int fd) noexcept;
  // Waits up to `timeout` for hang-ups and returns their keys; interrupt() ends the wait early.
  // Each socket is reported once.
  std::vector<std::uint64_t> wait(std::chrono::milliseconds timeout);
  // Makes a wait that is under way, or the next one, return at once.
  void interrupt() noexcept;

 private:
  Fd epoll_;
  Fd wake_;  // an eventfd in the epoll set, for interrupt()
};

// Shuts down both directions of the connection on `fd` (the descriptor stays open and owned
// by its owner).
void shut_down_socket(int fd) noexcept;

}  // namespace docextract::sys
