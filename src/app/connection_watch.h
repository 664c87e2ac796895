// Keeps the time limits of client connections that the HTTP library does not keep itself, and
// watches the connections whose request is being worked on for a client that goes away.
//
// A connection is in one of these phases:
//   head    - waiting for a request head: it must be complete within `head_time` of the
//             connection's opening or of the previous reply;
//   body    - receiving a body: after `body_grace` the body must have come at no less than
//             `body_min_rate` bytes a second on average;
//   parked  - its request is being worked on and the library does not read the socket: a
//             hang-up of the client calls the connection's on_hangup at once;
//   replying - limited by the library's idle time-out only.
// A connection over its limit is shut down (sys::shut_down_socket); the library then sees
// its end and closes it as usual.
//
//   ConnectionWatch watch({.head_time = 60s, .body_grace = 20s, .body_min_rate = 500});
//   auto id = watch.open(fd);           // when the library accepts the connection
//   watch.park(id, [] { cancel(); });   // while its job runs
//   watch.close(id);                    // before the library closes the descriptor
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "sys/socket_hangup.h"

namespace docextract::app {

// The defaults follow common web-server practice: a minute for the head, and after 20 s a
// body must average 500 bytes a second. There is no limit on a body's total time, so a large
// upload over a slow link is never cut off for its size: a 256 MB scan over a 1 Mbit/s office
// link (about 125 KB/s, 250 times the minimum) takes some 35 minutes and goes through. Only a
// client that holds the connection open by trickling bytes falls below the rate.
struct ConnectionLimits {
  std::chrono::milliseconds head_time{60'000};
  std::chrono::milliseconds body_grace{20'000};
  std::size_t body_min_rate = 500;  // bytes a second, on average since the body began
};

class ConnectionWatch {
 public:
  using Id = std::uint64_t;

  explicit ConnectionWatch(ConnectionLimits limits);
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // Every call below is safe from any thread; an unknown id is ignored.
  Id open(int fd);
  void close(Id id);
  void await_head(Id id);
  void begin_body(Id id);
  void add_body_bytes(Id id, std::size_t bytes);
  // `on_hangup` runs on the watching thread, at most once, without locks held.
  void park(Id id, std::function<void()> on_hangup);
  void reply(Id id);

 private:
  enum class Phase { head, body, parked, replying };
  struct Connection {
    int fd = -1;
    Phase phase = Phase::head;
    std::chrono::steady_clock::time_point since;
    std::size_t body_bytes = 0;
    std::function<void()> on_hangup;
    bool watched = false;  // registered with hangups_
  };

  void run();
  void enforce_deadlines();              // with mutex_ held
  void unwatch(Connection& connection);  // with mutex_ held

  const ConnectionLimits limits_;
  std::mutex mutex_;
  std::unordered_map<Id, Connection> connections_;
  Id next_id_ = 1;
  bool stopping_ = false;
  sys::HangupWatch hangups_;
  std::thread thread_;
};

}  // namespace docextract::app
