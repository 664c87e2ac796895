// A two-way local channel to a child process (a pair of connected stream sockets) and reading
// from it against a deadline. Sending never raises SIGPIPE, so a peer that died can never
// take this process down.
//
//   sys::SocketPair pair = sys::socket_pair();
//   // give pair.second to the child as a standard stream, keep pair.first
//   sys::send_all(pair.first.get(), request);
//   sys::DeadlineReader reader(pair.first.get(), deadline);
//   std::string head;
//   if (reader.read_line(head, kMaxHead) != sys::ReadStatus::kOk) ...
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "sys/fd.h"

namespace docextract::sys {

using SocketPair = std::pair<Fd, Fd>;

// Two connected local stream sockets, both close-on-exec. Throws std::system_error.
SocketPair socket_pair();

// Sends all of `bytes` to the socket `fd` (MSG_NOSIGNAL). 0, or the errno value that failed
// (EPIPE when the peer is gone).
int send_all(int fd, std::string_view bytes) noexcept;

enum class ReadStatus { kOk, kClosed, kTimedOut, kTooLong, kFailed };

// Reads what a peer sends, never past a deadline; bytes read beyond a line wait for the next
// call.
class DeadlineReader {
 public:
  using Clock = std::chrono::steady_clock;
  DeadlineReader(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  // One line without its "\n"; kTooLong when no "\n" comes within `max_bytes`.
  ReadStatus read_line(std::string& line, size_t max_bytes);
  // Exactly `size` bytes, appended to `out` (whose capacity is reserved once).
  ReadStatus read_exactly(std::string& out, size_t size);
  // True once there is something to read (bytes, the end of the stream or a failure) within
  // `most`, false when nothing came in that time; never past the deadline.
  bool wait_for_input(std::chrono::milliseconds most);

 private:
  // Receives up to `size` bytes into `into` (at least one unless the status says otherwise).
  ReadStatus receive(char* into, size_t size, size_t& got);

  int fd_;
  Clock::time_point deadline_;
  std::string buffer_;
};

}  // namespace docextract::sys
