// A model provider for the load drivers: answers Chat Completions after a fixed delay, on a
// plain socket with a thread per connection.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>

#include "loopback_listener.h"
#include "raw_http_client.h"
#include "support/fake_http_server.h"

namespace docextract {

// A provider on a loopback socket, a thread per connection: it reads the whole request, waits
// `delay` (watching for the client to hang up), answers and closes. Counts the calls whose
// client hung up first.
class DelayedProvider {
 public:
  explicit DelayedProvider(std::chrono::milliseconds delay) : delay_(delay) {}
  std::string url() const { return listener_.url(); }
  int hung_up() const { return hung_up_; }

 private:
  void serve(int client) {
    // Only the head is kept: bodies are counted, not held.
    std::string head;
    char buffer[65536];
    size_t received = 0;
    size_t need = std::string::npos;
    while (received < need) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      received += static_cast<size_t>(n);
      if (need != std::string::npos) continue;
      head.append(buffer, static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::string length = testing::header_of(head, "Content-Length");
      need = end + 4 + (length.empty() ? 0 : std::stoul(length));
    }
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < delay_) {
      pollfd polled{client, POLLRDHUP, 0};
      if (::poll(&polled, 1, 50) > 0 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        ++hung_up_;
        return;
      }
      if (listener_.stopping()) return;
    }
    const std::string body = testing::chat_completion_reply(R"({"ok": 1})").body;
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::chrono::milliseconds delay_;
  std::atomic<int> hung_up_{0};
  LoopbackListener listener_{[this](int client) { serve(client); }};  // last: first to stop
};

}  // namespace docextract
