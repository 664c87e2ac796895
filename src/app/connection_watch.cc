#include "app/connection_watch.h"

#include <utility>
#include <vector>

#include "sys/socket_hangup.h"

namespace docextract::app {
namespace {

using Clock = std::chrono::steady_clock;

// How often the limits are looked at, how soon a newly parked connection is watched, and how
// soon a hang-up of a parked client is seen.
constexpr std::chrono::milliseconds kWatchPeriod{100};

}  // namespace

ConnectionWatch::ConnectionWatch(ConnectionLimits limits)
    : limits_(limits), thread_([this] { run(); }) {}

ConnectionWatch::~ConnectionWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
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
  connections_.erase(id);
}

void ConnectionWatch::await_head(Id id) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(id); it != connections_.end()) {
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
  // The watching thread takes the connection up within kWatchPeriod, without being woken:
  // most requests end in milliseconds, and waking it for each cost them a thread switch on a
  // busy processor, while a client leaving a long model call is noticed a little later.
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second.phase = Phase::parked;
  it->second.on_hangup = std::move(on_hangup);
}

void ConnectionWatch::reply(Id id) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(id); it != connections_.end()) {
    it->second.phase = Phase::replying;
    it->second.on_hangup = nullptr;
  }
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
  while (!stopping_) {
    enforce_deadlines();
    std::vector<Id> parked;
    std::vector<int> fds;
    for (const auto& [id, connection] : connections_) {
      if (connection.phase == Phase::parked && connection.on_hangup) {
        parked.push_back(id);
        fds.push_back(connection.fd);
      }
    }
    if (fds.empty()) {
      changed_.wait_for(lock, kWatchPeriod);
      continue;
    }
    // A parked connection's descriptor stays open while it is parked: the library neither
    // reads nor closes a suspended connection.
    lock.unlock();
    const std::vector<bool> gone = sys::wait_for_hangup(fds, kWatchPeriod);
    lock.lock();
    std::vector<std::function<void()>> hangups;
    for (std::size_t i = 0; i < parked.size(); ++i) {
      if (!gone[i]) continue;
      auto it = connections_.find(parked[i]);
      if (it == connections_.end() || it->second.phase != Phase::parked) continue;
      hangups.push_back(std::move(it->second.on_hangup));
      it->second.on_hangup = nullptr;
    }
    if (hangups.empty()) continue;
    lock.unlock();
    for (auto& hangup : hangups) hangup();
    lock.lock();
  }
}

}  // namespace docextract::app
