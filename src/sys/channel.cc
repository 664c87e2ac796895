#include "sys/channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace docextract::sys {
namespace {

constexpr size_t kReadChunk = 65536;

}  // namespace

SocketPair socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  return {Fd(fds[0]), Fd(fds[1])};
}

int send_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return 0;
}

ReadStatus DeadlineReader::receive(char* into, size_t size, size_t& got) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return ReadStatus::kTimedOut;
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return ReadStatus::kFailed;
    if (ready <= 0) continue;
    const ssize_t received = ::recv(fd_, into, size, 0);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? ReadStatus::kClosed : ReadStatus::kFailed;
    }
    if (received == 0) return ReadStatus::kClosed;
    got = static_cast<size_t>(received);
    return ReadStatus::kOk;
  }
}

bool DeadlineReader::wait_for_input(std::chrono::milliseconds most) {
  if (!buffer_.empty()) return true;
  const auto until = std::min(deadline_, Clock::now() + most);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

ReadStatus DeadlineReader::read_line(std::string& line, size_t max_bytes) {
  size_t searched = 0;
  for (;;) {
    const size_t end = buffer_.find('\n', searched);
    if (end != std::string::npos && end <= max_bytes) {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, end + 1);
      return ReadStatus::kOk;
    }
    if (buffer_.size() > max_bytes) return ReadStatus::kTooLong;
    searched = buffer_.size();
    char chunk[kReadChunk];
    size_t got = 0;
    if (ReadStatus status = receive(chunk, sizeof chunk, got); status != ReadStatus::kOk) {
      return status;
    }
    buffer_.append(chunk, got);
  }
}

ReadStatus DeadlineReader::read_exactly(std::string& out, size_t size) {
  out.reserve(out.size() + size);
  size_t wanted = size;
  for (;;) {
    const size_t taken = std::min(wanted, buffer_.size());
    out.append(buffer_, 0, taken);
    buffer_.erase(0, taken);
    wanted -= taken;
    if (wanted == 0) return ReadStatus::kOk;
    // Large bodies go straight into `out`, not through the buffer.
    const size_t before = out.size();
    out.resize(before + wanted);
    size_t got = 0;
    const ReadStatus status = receive(out.data() + before, wanted, got);
    out.resize(before + got);
    if (status != ReadStatus::kOk) return status;
    wanted -= got;
  }
}

}  // namespace docextract::sys
