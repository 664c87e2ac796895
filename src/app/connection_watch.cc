#include "app/connection_watch.h"

#include <system_error>
#include <utility>
#include <vector>

#include "sys/socket_hangup.h"

namespace docextract::app {
namespace {

using Clock = std::chrono::steady_clock;

// How often the time limits are looked at.
constexpr std::chrono::milliseconds kWatchPeriod{100};

}  // namespace

ConnectionWatch::ConnectionWatch(ConnectionLimits limits)
    : limits_(limits), thread_([this] { run(); }) {}

ConnectionWatch::~ConnectionWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  hangups_.interrupt();
  thread_.join();
}

ConnectionWatch::Id ConnectionWatch::open(int fd) {
  std::lock_guard lock(mutex_);
  const Id id = next_id_++;
  connections_[id] = Connection{fd, Phase::head, Clock::now(), 0, {}};
  return id;
}

void ConnectionWatch::close(Id id) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(id); it != connections_.end()) {
    unwatch(it->second);
    connections_.erase(it);
  }
}

void ConnectionWatch::await_head(Id id) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(id); it != connections_.end()) {
    unwatch(it->second);
    it->second.phase = Phase::head;
    it->second.since = Clock::now();
    it->second.on_hangup = nullptr;
  }
}

void ConnectionWatch::begin_body(Id id) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(id); it != connections_.end()) {
    it->second.phase = Phase::body;
    it->second.since = Clock::now();
    it->second.body_bytes = 0;
  }
}

void ConnectionWatch::add_body_bytes(Id id, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(id); it != connections_.end()) it->second.body_bytes += bytes;
}

void ConnectionWatch::park(Id id, std::function<void()> on_hangup) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second.phase = Phase::parked;
  it->second.on_hangup = std::move(on_hangup);
  if (it->second.watched) return;
  try {
    hangups_.add(it->second.fd, id);
    it->second.watched = true;
  } catch (const std::system_error&) {
    // Out of kernel memory: this request runs to its end even if its client leaves.
  }
}

void ConnectionWatch::reply(Id id) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(id); it != connections_.end()) {
    unwatch(it->second);
    it->second.phase = Phase::replying;
    it->second.on_hangup = nullptr;
  }
}

void ConnectionWatch::unwatch(Connection& connection) {
  if (!connection.watched) return;
  hangups_.remove(connection.fd);
  connection.watched = false;
}

void ConnectionWatch::enforce_deadlines() {
  const auto now = Clock::now();
  for (auto& [id, connection] : connections_) {
    const auto elapsed = now - connection.since;
    bool over = false;
    if (connection.phase == Phase::head) {
      over = elapsed > limits_.head_time;
    } else if (connection.phase == Phase::body && elapsed > limits_.body_grace) {
      const double seconds = std::chrono::duration<double>(elapsed).count();
      over = static_cast<double>(connection.body_bytes) < seconds * limits_.body_min_rate;
    }
    if (over) {
      // The descriptor stays open until close() (the library closes it after telling us), so
      // it still names this connection here.
      sys::shut_down_socket(connection.fd);
      connection.phase = Phase::replying;  // nothing more to enforce
    }
  }
}

void ConnectionWatch::run() {
  std::unique_lock lock(mutex_);
  auto next_check = Clock::now();
  while (!stopping_) {
    if (Clock::now() >= next_check) {
      enforce_deadlines();
      next_check = Clock::now() + kWatchPeriod;
    }
    // A parked connection's descriptor stays open while it is watched: the library neither
    // reads nor closes a suspended connection, and unwatch() comes before close().
    lock.unlock();
    const std::vector<Id> gone =
        hangups_.wait(std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now()));
    lock.lock();
    std::vector<std::function<void()>> hangups;
    for (const Id id : gone) {
      auto it = connections_.find(id);
      if (it == connections_.end() || it->second.phase != Phase::parked) continue;
      if (it->second.on_hangup) hangups.push_back(std::move(it->second.on_hangup));
      it->second.on_hangup = nullptr;
    }
    if (hangups.empty()) continue;
    lock.unlock();
    for (auto& hangup : hangups) hangup();
    lock.lock();
  }
}

}  // namespace docextract::app
