// The listening side of the HTTP adapter (http_server.h): it takes the port, runs the HTTP
// library's I/O threads on it, admits and watches connections, counts the requests open, and
// stops by draining them. What a request means is the server's (the hooks below); the daemon
// only starts, listens, drains and stops.
//
// Connections: at most max_connections in all and max_connections_per_address from one client
// address (trusted_proxies have no limit); one over it is ended before anything is read. Each
// is watched by `watch()` (connection_watch.h) from its opening to its closing.
//
// Stopping: the listening socket closes at once. Requests already begun get up to drain_time
// to finish while draining() is true (the server turns new ones away); then hooks.cancel_running
// cancels what still runs and waits for it, the cancelled requests' replies get a moment to go
// out, and every connection is closed. A second stop() during the drain ends it at once.
//
//   HttpDaemon daemon(options);
//   int port = daemon.bind("127.0.0.1", 0);   // throws PortTakenError, std::runtime_error
//   daemon.listen({.request = on_request, .completed = on_completed, .cancel_running = cancel});
//   // from another thread: daemon.stop();     // listen() returns after the drain
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/client_address.h"
#include "app/connection_watch.h"
#include "app/http_server.h"

struct MHD_Connection;

namespace docextract::app {

class HttpDaemon {
 public:
  struct Hooks {
    // The library's access handler, called for each step of a request: first once its head is
    // complete (`*context` null; the hook sets it to the request's own), then for each piece
    // of the body (`*data_size` bytes at `data`: the hook takes them and sets it to 0), then
    // with none until a reply is queued. False ends the connection.
    std::function<bool(MHD_Connection* connection, const char* method, const char* url,
                       const char* data, std::size_t* data_size, void** context)>
        request;
    // The request whose context is `context` is over: its reply went out or its client left.
    // The hook frees the context.
    std::function<void(void* context)> completed;
    // On the way out, once the drain time is over: cancel the requests still running and wait
    // for their handlers.
    std::function<void()> cancel_running;
  };

  explicit HttpDaemon(const HttpServerOptions& options);
  // Closes a socket bound but never listened on.
  ~HttpDaemon();
  HttpDaemon(const HttpDaemon&) = delete;
  HttpDaemon& operator=(const HttpDaemon&) = delete;

  // Binds to `host`:`port` (an IPv4 or IPv6 address; port 0: any free port) and returns the
  // bound port. Only SO_REUSEADDR is set, so a port that another listener holds is refused.
  // Throws std::runtime_error (Russian message) when the address cannot be taken,
  // PortTakenError when another listener holds it.
  int bind(const std::string& host, int port);
  // Serves through `hooks` until stop() is called, then drains (see Stopping above) and
  // returns. Does nothing without a bound socket or once stopped; throws std::runtime_error
  // when the library cannot start.
  void listen(Hooks hooks);
  // Makes listen() return, also when it has not begun yet; safe from any thread. A second
  // call while requests drain cancels them at once.
  void stop();

  // True from the moment the stop begins: requests that begin now are to be turned away, and
  // replies close their connections.
  bool draining() const { return draining_; }
  // Requests begun (head received) and not yet over; safe from any thread.
  std::size_t open_requests() const;
  ConnectionWatch& watch() { return watch_; }
  // The id under which `watch()` knows the connection; 0 when none.
  static ConnectionWatch::Id watch_id_of(MHD_Connection* connection);

 private:
  // The library's callbacks (defined beside it, in the source).
  struct Callbacks;
  // Waits until no request is open or `deadline` passes; also until stop() is called again,
  // when `hurry_ends_it`.
  void await_open_requests(std::chrono::steady_clock::time_point deadline, bool hurry_ends_it);

  const HttpServerOptions& options_;
  Hooks hooks_;
  int listening_socket_ = -1;

  enum class State { bound, listening, stopped };
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  State state_ = State::bound;

  mutable std::mutex open_mutex_;
  std::size_t open_requests_ = 0;
  bool hurry_ = false;  // stop() again: no more draining
  std::condition_variable requests_done_;
  std::atomic<bool> draining_{false};

  ConnectionsByAddress by_address_;
  std::mutex peers_mutex_;
  std::unordered_map<ConnectionWatch::Id, std::string> peers_;  // connections counted by address
  ConnectionWatch watch_;
};

}  // namespace docextract::app
