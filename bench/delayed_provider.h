// A model provider for the load drivers: answers Chat Completions after a fixed delay, on a
// plain socket with a thread per connection.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "raw_http_client.h"
#include "support/fake_http_server.h"

namespace docextract {

// A provider on a plain socket, a thread per connection: it reads the whole request, waits
// `delay` (watching for the client to hang up), answers and closes. Counts the calls whose
// client hung up first.
class DelayedProvider {
 public:
  explicit DelayedProvider(std::chrono::milliseconds delay) : delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, SOMAXCONN);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~DelayedProvider() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    while (active_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hung_up() const { return hung_up_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++active_;
      std::thread([this, client] {
        serve(client);
        ::close(client);
        --active_;
      }).detach();
    }
  }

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
      if (stopping_) return;
    }
    const std::string body = testing::chat_completion_reply(R"({"ok": 1})").body;
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::chrono::milliseconds delay_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::atomic<int> hung_up_{0};
};

}  // namespace docextract
