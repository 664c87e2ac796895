// The watch over sockets whose peer may leave, on real loopback TCP connections.
#include "sys/socket_hangup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace docextract::sys {
namespace {

using std::chrono::milliseconds;

// Both ends of one connection on 127.0.0.1; closed when it goes.
struct Connection {
  int ours = -1;    // the server's end, watched
  int client = -1;  // the peer

  Connection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "no loopback connection";
    }
    ours = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  ~Connection() {
    if (client >= 0) ::close(client);
    ::close(ours);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void client_closes() {
    ::close(client);
    client = -1;
  }
};

std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(HangupWatchTest, ReportsOnlyPeersThatLeaveAndEachOnce) {
  HangupWatch watch;
  std::vector<Connection> connections(40);
  for (std::size_t i = 0; i < connections.size(); ++i) watch.add(connections[i].ours, 100 + i);

  EXPECT_TRUE(watch.wait(milliseconds(50)).empty()) << "quiet peers";
  ASSERT_EQ(::send(connections[0].client, "more", 4, 0), 4);
  EXPECT_TRUE(watch.wait(milliseconds(50)).empty()) << "unread data is not a hang-up";

  connections[3].client_closes();
  ::shutdown(connections[7].client, SHUT_WR);  // half-closed: it will not send its request
  connections[39].client_closes();
  std::vector<std::uint64_t> gone;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (gone.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    for (std::uint64_t key : watch.wait(milliseconds(100))) gone.push_back(key);
  }
  EXPECT_EQ(sorted(gone), (std::vector<std::uint64_t>{103, 107, 139}));
  EXPECT_TRUE(watch.wait(milliseconds(50)).empty()) << "a peer that left is reported once";
}

TEST(HangupWatchTest, RemovedSocketsAreNotReported) {
  HangupWatch watch;
  Connection kept;
  Connection removed;
  watch.add(kept.ours, 1);
  watch.add(removed.ours, 2);
  watch.remove(removed.ours);
  watch.remove(removed.ours);  // twice: nothing
  removed.client_closes();
  kept.client_closes();
  std::vector<std::uint64_t> gone;
  for (int i = 0; i < 20 && gone.empty(); ++i) gone = watch.wait(milliseconds(100));
  EXPECT_EQ(gone, std::vector<std::uint64_t>{1});
}

TEST(HangupWatchTest, InterruptEndsAWaitAtOnce) {
  HangupWatch watch;
  Connection quiet;
  watch.add(quiet.ours, 1);
  std::thread interrupter([&] {
    std::this_thread::sleep_for(milliseconds(100));
    watch.interrupt();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.wait(std::chrono::seconds(30)).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  interrupter.join();
  // An interrupt that comes before the wait ends it too.
  watch.interrupt();
  const auto again = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.wait(std::chrono::seconds(30)).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(10));
}

}  // namespace
}  // namespace docextract::sys
