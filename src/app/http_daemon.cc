#include "app/http_daemon.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "sys/socket_hangup.h"

namespace docextract::app {
namespace {

// The library's memory for one connection: the request head (up to max_header_bytes, checked
// once it is complete) and the read buffer of the body. A head too large for it gets the
// library's own 431. The library maps it afresh and zeroes all of it for every connection, so
// it is only as large as a head some way over the 64 KB limit needs to get the failure record.
constexpr std::size_t kConnectionMemoryBytes = std::size_t{96} * 1024;
// On the way out, how long the replies of cancelled requests may take to go out before their
// connections are closed.
constexpr std::chrono::seconds kCancelledReplyTime{2};

// The connection's peer address as text ("203.0.113.7", "::1"); "" when unknown.
std::string connection_peer(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info != nullptr ? address_text(info->client_addr) : std::string();
}

}  // namespace

struct HttpDaemon::Callbacks {
  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url,
                               const char* method, const char*, const char* upload_data,
                               size_t* upload_data_size, void** request_context) {
    HttpDaemon& daemon = *static_cast<HttpDaemon*>(cls);
    if (*request_context == nullptr) {
      std::lock_guard lock(daemon.open_mutex_);
      ++daemon.open_requests_;
    }
    return daemon.hooks_.request(connection, method, url, upload_data, upload_data_size,
                                 request_context)
               ? MHD_YES
               : MHD_NO;
  }

  static void on_completed(void* cls, MHD_Connection* connection, void** request_context,
                           MHD_RequestTerminationCode) {
    HttpDaemon& daemon = *static_cast<HttpDaemon*>(cls);
    void* context = *request_context;
    *request_context = nullptr;
    daemon.watch_.await_head(watch_id_of(connection));
    if (context == nullptr) return;
    daemon.hooks_.completed(context);
    std::lock_guard lock(daemon.open_mutex_);
    --daemon.open_requests_;
    daemon.requests_done_.notify_all();
  }

  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    HttpDaemon& daemon = *static_cast<HttpDaemon*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const int fd = info != nullptr ? info->connect_fd : -1;
      const ConnectionWatch::Id id = daemon.watch_.open(fd);
      *socket_context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
      // One address holds at most its share of the connections (a trusted proxy any number):
      // one over it is ended before anything is read, and the library then closes it.
      std::string peer = connection_peer(connection);
      if (daemon.by_address_.open(peer)) {
        std::lock_guard lock(daemon.peers_mutex_);
        daemon.peers_.emplace(id, std::move(peer));
      } else {
        sys::shut_down_socket(fd);
      }
    } else {
      const auto id =
          static_cast<ConnectionWatch::Id>(reinterpret_cast<std::uintptr_t>(*socket_context));
      daemon.watch_.close(id);
      std::lock_guard lock(daemon.peers_mutex_);
      if (const auto found = daemon.peers_.find(id); found != daemon.peers_.end()) {
        daemon.by_address_.close(found->second);
        daemon.peers_.erase(found);
      }
    }
  }

  static MHD_Daemon* start(HttpDaemon& daemon) {
    // poll, not epoll: with epoll this library version now and then misses a client that
    // closes in the middle of its body, and that client's partial upload would stay until the
    // idle timeout. Each I/O thread polls its share of at most `max_connections` sockets.
    const auto flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC;
    const HttpServerOptions& options = daemon.options_;
    return MHD_start_daemon(
        flags, 0, nullptr, nullptr, &on_request, &daemon,    //
        MHD_OPTION_LISTEN_SOCKET, daemon.listening_socket_,  //
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(options.io_threads),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(options.idle_timeout.count()), MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(options.max_connections),         //
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, &daemon,    //
        MHD_OPTION_NOTIFY_CONNECTION, &on_connection, &daemon,  //
        MHD_OPTION_END);
  }

  // Stops taking connections, lets the requests begun finish for up to drain_time, cancels
  // and waits for the handlers still running, then closes every connection.
  static void shut_down(HttpDaemon& daemon, MHD_Daemon* running) {
    const MHD_socket listener = MHD_quiesce_daemon(running);
    if (listener != MHD_INVALID_SOCKET) ::close(listener);
    daemon.draining_ = true;
    const std::chrono::seconds drain_time = daemon.options_.drain_time;
    const bool drains = drain_time.count() > 0;
    if (drains) daemon.await_open_requests(std::chrono::steady_clock::now() + drain_time, true);
    daemon.hooks_.cancel_running();
    // The cancelled requests' clients still get their replies, if they come quickly (also
    // after a second stop: cancelling is what it hurries).
    if (drains) {
      daemon.await_open_requests(std::chrono::steady_clock::now() + kCancelledReplyTime, false);
    }
    MHD_stop_daemon(running);
  }
};

HttpDaemon::HttpDaemon(const HttpServerOptions& options)
    : options_(options),
      by_address_(options.max_connections_per_address, options.trusted_proxies),
      watch_(options.limits) {}

HttpDaemon::~HttpDaemon() { stop(); }

ConnectionWatch::Id HttpDaemon::watch_id_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info == nullptr || info->socket_context == nullptr) return 0;
  return static_cast<ConnectionWatch::Id>(reinterpret_cast<std::uintptr_t>(info->socket_context));
}

std::size_t HttpDaemon::open_requests() const {
  std::lock_guard lock(open_mutex_);
  return open_requests_;
}

void HttpDaemon::await_open_requests(std::chrono::steady_clock::time_point deadline,
                                     bool hurry_ends_it) {
  std::unique_lock lock(open_mutex_);
  requests_done_.wait_until(lock, deadline, [this, hurry_ends_it] {
    return open_requests_ == 0 || (hurry_ends_it && hurry_);
  });
}

int HttpDaemon::bind(const std::string& host, int port) {
  const auto fail = [&](int error) {
    std::string message = "Не удалось открыть порт " + std::to_string(port) + " на адресе " + host;
    if (error == EADDRINUSE) throw PortTakenError(message + ": порт уже занят другой программой");
    if (error != 0) {
      message += ": " + std::string(std::strerror(error));
    }
    throw std::runtime_error(message);
  };
  // An IPv4 or an IPv6 address ("::" takes IPv4 clients too, as the system's default allows).
  sockaddr_storage address{};
  socklen_t address_size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    address_size = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    address_size = sizeof(sockaddr_in6);
  } else {
    fail(EINVAL);
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(errno);
  // SO_REUSEADDR only: with SO_REUSEPORT a second listener (another copy of the program) would
  // share the port silently instead of being refused.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), address_size) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  listening_socket_ = fd;
  return ntohs(address.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
}

void HttpDaemon::listen(Hooks hooks) {
  {
    std::lock_guard lock(state_mutex_);
    if (state_ != State::bound || listening_socket_ < 0) return;
    state_ = State::listening;
  }
  hooks_ = std::move(hooks);
  MHD_Daemon* running = Callbacks::start(*this);
  if (running == nullptr) {
    ::close(listening_socket_);
    throw std::runtime_error("Не удалось запустить HTTP-сервер на открытом порту");
  }
  {
    std::unique_lock lock(state_mutex_);
    state_changed_.wait(lock, [this] { return state_ == State::stopped; });
  }
  Callbacks::shut_down(*this, running);
}

void HttpDaemon::stop() {
  std::lock_guard lock(state_mutex_);
  if (state_ == State::stopped) {
    std::lock_guard open_lock(open_mutex_);
    hurry_ = true;
    requests_done_.notify_all();
  }
  if (state_ == State::bound && listening_socket_ >= 0) {
    // The loop never ran and never will: the bound socket is ours to close.
    ::close(listening_socket_);
    listening_socket_ = -1;
  }
  state_ = State::stopped;
  state_changed_.notify_all();
}

}  // namespace docextract::app
