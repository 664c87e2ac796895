#include "app/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "app/client_address.h"
#include "app/form_upload.h"
#include "app/http_framing.h"
#include "app/http_router.h"
#include "app/job_pool.h"
#include "app/request_id.h"
#include "app/static_files.h"
#include "sys/socket_hangup.h"
#include "text/ascii.h"

namespace docextract::app {
// The server's own records, named outside the file's anonymous namespace because Impl holds them.
namespace http_internal {

// One request, from its complete head to the end of its reply. The I/O thread owns it until
// its handler is submitted, the handler's job until the reply is set; the hang-up watch only
// requests `stop` and deletes `upload_path`.
struct Exchange {
  explicit Exchange(const HttpServerOptions& options)
      : upload(options.upload_field, options.store_upload) {}

  MHD_Connection* connection = nullptr;
  ConnectionWatch::Id watch_id = 0;
  std::string method;
  std::string path;
  std::string client_address;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> query;
  const Route* route = nullptr;
  const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  int status = 0;            // of the reply queued, once there is one
  std::string failure_kind;  // of that reply, for the access log
  std::string request_id;

  // The body.
  MHD_PostProcessor* form = nullptr;
  bool form_broken = false;
  FormUpload upload;
  std::filesystem::path upload_path;  // of the stored copy, once the body is complete
  std::string body;
  std::size_t received = 0;
  bool refused = false;  // a reply is queued before the request was complete

  std::stop_source stop;
  std::atomic<bool> drained{false};  // cancelled by the server's stop, not by its client
  std::mutex reply_mutex;
  std::optional<HttpReply> reply;  // set by the job

  ~Exchange() {
    if (form != nullptr) MHD_destroy_post_processor(form);
  }

  HttpRequest view() const {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.headers.reserve(headers.size());
    for (const auto& [name, value] : headers) request.headers.emplace_back(name, value);
    request.query.reserve(query.size());
    for (const auto& [name, value] : query) request.query.emplace_back(name, value);
    request.upload = upload.upload();
    request.upload_name = upload.client_name();
    request.upload_error = upload.error();
    request.upload_busy = upload.busy();
    request.cancelled = stop.get_token();
    request.client_address = client_address;
    request.request_id = request_id;
    return request;
  }
};

}  // namespace http_internal

using http_internal::Exchange;

namespace {

// The library's memory for one connection: the request head (up to max_header_bytes, checked
// once it is complete) and the read buffer of the body. A head too large for it gets the
// library's own 431. The library maps it afresh and zeroes all of it for every connection, so
// it is only as large as a head some way over the 64 KB limit needs to get the failure record.
constexpr std::size_t kConnectionMemoryBytes = std::size_t{96} * 1024;
// The multipart parser's buffer for part headers. Part contents pass through it in pieces of
// at most its size, each written to the stored copy, so a body announced as large gets a
// larger one (made for each request, hence not for every small one) and is written in fewer
// pieces.
constexpr std::size_t kFormParserBufferBytes = std::size_t{16} * 1024;
constexpr std::size_t kLargeFormParserBufferBytes = std::size_t{64} * 1024;
constexpr std::size_t kLargeFormBytes = std::size_t{1} << 20;
// On the way out, how long the replies of cancelled requests may take to go out before their
// connections are closed.
constexpr std::chrono::seconds kCancelledReplyTime{2};

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  headers->emplace_back(key, value != nullptr ? value : "");
  return MHD_YES;
}

// Hands the pieces of a multipart body to the exchange's upload.
MHD_Result on_form_data(void* cls, MHD_ValueKind, const char* key, const char* filename,
                        const char*, const char*, const char* data, std::uint64_t offset,
                        size_t size) {
  Exchange& exchange = *static_cast<Exchange*>(cls);
  exchange.upload.take(key != nullptr ? key : "", filename != nullptr ? filename : "", offset,
                       std::string_view(data, size));
  return MHD_YES;
}

ConnectionWatch::Id watch_id_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info == nullptr || info->socket_context == nullptr) return 0;
  return static_cast<ConnectionWatch::Id>(reinterpret_cast<std::uintptr_t>(info->socket_context));
}

// The connection's peer address as text ("203.0.113.7", "::1"); "" when unknown.
std::string peer_address_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info != nullptr ? address_text(info->client_addr) : std::string();
}

std::optional<std::size_t> announced_length(MHD_Connection* connection) {
  const char* value =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (value == nullptr) return std::nullopt;
  std::size_t length = 0;
  const char* end = value + std::strlen(value);
  const auto [stop, error] = std::from_chars(value, end, length);
  // A length too large to hold is over every limit.
  if (error == std::errc::result_out_of_range) return SIZE_MAX;
  if (error != std::errc() || stop != end) return std::nullopt;
  return length;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> HttpRequest::query_value(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct HttpServer::Impl {
  HttpServerOptions options;
  HttpRouter router;
  std::optional<std::filesystem::path> folder;
  int listening_socket = -1;

  enum class State { bound, listening, stopped };
  std::mutex state_mutex;
  std::condition_variable state_changed;
  State state = State::bound;

  std::mutex running_mutex;
  std::unordered_set<std::shared_ptr<Exchange>> running;  // handlers submitted, not done
  bool stopping = false;                                  // no more handlers start
  std::size_t open_exchanges = 0;                         // requests begun, not completed
  bool hurry = false;                                     // stop() again: no more draining
  std::condition_variable exchanges_done;
  std::atomic<bool> draining{false};  // no more requests begin

  ConnectionsByAddress by_address;
  std::mutex peers_mutex;
  std::unordered_map<ConnectionWatch::Id, std::string> peers;  // connections counted by address
  ConnectionWatch watch;
  JobPool jobs;  // last: ended first, while everything its jobs use still exists

  explicit Impl(HttpServerOptions given)
      : options(std::move(given)),
        by_address(options.max_connections_per_address, options.trusted_proxies),
        watch(options.limits),
        jobs(options.max_jobs, options.max_waiting_jobs) {}

  HttpReply error_reply(int status) const {
    HttpReply reply =
        options.error_reply ? options.error_reply(status) : HttpReply{status, "", "text/plain", {}};
    reply.status = status;
    return reply;
  }

  MHD_Result queue(Exchange& exchange, const HttpReply& reply) const {
    MHD_Connection* connection = exchange.connection;
    exchange.status = reply.status;
    exchange.failure_kind = reply.failure_kind;
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    if (reply.status != 204) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
    }
    for (const auto& [name, value] : reply.headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    MHD_add_response_header(response, kRequestIdHeader.data(), exchange.request_id.c_str());
    // The connection is not kept: the server is on its way out.
    if (draining) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (options.allow_any_origin) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  // Answers the request at once, whatever of its body has not been read.
  MHD_Result refuse(Exchange& exchange, const HttpReply& reply) {
    exchange.refused = true;
    exchange.upload.drop();
    std::string().swap(exchange.body);
    watch.reply(exchange.watch_id);
    return queue(exchange, reply);
  }

  MHD_Result serve_file(Exchange& exchange, const StaticFile& file) {
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
      if (fd >= 0) ::close(fd);
      return refuse(exchange, error_reply(404));
    }
    MHD_Response* response = MHD_create_response_from_fd(static_cast<uint64_t>(status.st_size), fd);
    if (response == nullptr) {
      ::close(fd);
      return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, file.content_type.c_str());
    MHD_add_response_header(response, kRequestIdHeader.data(), exchange.request_id.c_str());
    if (options.allow_any_origin) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
    }
    exchange.refused = true;
    exchange.status = MHD_HTTP_OK;
    watch.reply(exchange.watch_id);
    const MHD_Result queued = MHD_queue_response(exchange.connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
  }

  HttpReply preflight(const Exchange& exchange) const {
    HttpReply reply{204, "", "", {}};
    reply.headers = {{"Allow", "POST, OPTIONS"},
                     {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                     {"Access-Control-Max-Age", "600"}};
    const std::string_view asked =
        exchange.view().header("Access-Control-Request-Headers").value_or("");
    if (!asked.empty()) reply.headers.emplace_back("Access-Control-Allow-Headers", asked);
    return reply;
  }

  // A request refused before it is routed is still logged under the route its path names,
  // whatever its method (never under the path itself).
  MHD_Result refuse_unrouted(Exchange& exchange, const HttpReply& reply) {
    exchange.route = router.named_by(exchange.path);
    return refuse(exchange, reply);
  }

  // The head is complete: route the request, or refuse it before its body is read.
  MHD_Result begin(Exchange& exchange) {
    const MHD_ConnectionInfo* head =
        MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (head != nullptr && head->header_size > options.max_header_bytes) {
      return refuse_unrouted(exchange, error_reply(431));
    }
    if (std::optional<std::string> fault = framing_fault(exchange.headers)) {
      HttpReply reply =
          options.malformed_reply ? options.malformed_reply(*fault) : error_reply(400);
      reply.status = 400;
      // Where this body ends is unclear, so nothing after it can be read as a request.
      reply.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
      return refuse_unrouted(exchange, reply);
    }
    if (draining) return refuse_unrouted(exchange, stopping_reply());
    if (options.request_filter) {
      if (std::optional<HttpReply> refusal = options.request_filter(exchange.view())) {
        return refuse_unrouted(exchange, *refusal);
      }
    }
    const RouteMatch match = router.match(exchange.method, exchange.path);
    exchange.route = match.route;  // also when refused below: the body is not read then
    switch (match.verdict) {
      case RouteMatch::Verdict::preflight:
        return refuse(exchange, preflight(exchange));
      case RouteMatch::Verdict::wrong_method: {
        HttpReply reply = error_reply(405);
        reply.headers.emplace_back("Allow", "POST, OPTIONS");
        return refuse(exchange, reply);
      }
      case RouteMatch::Verdict::run:
      case RouteMatch::Verdict::not_found:
        break;
    }
    if (match.get && folder) {
      if (std::optional<StaticFile> file = find_static_file(*folder, exchange.path)) {
        exchange.route = nullptr;
        return serve_file(exchange, *file);
      }
    }
    if (exchange.route == nullptr) return refuse(exchange, error_reply(404));
    if (exchange.route->immediate) return refuse(exchange, run_immediate(exchange));

    const std::optional<std::size_t> length = announced_length(exchange.connection);
    if (options.max_body_bytes > 0 && length && *length > options.max_body_bytes) {
      return refuse(exchange, error_reply(413));
    }
    if (jobs.full()) return refuse(exchange, busy_reply());
    if (exchange.route->kind == RouteKind::exact_post) {
      const std::size_t parser_bytes = length && *length >= kLargeFormBytes
                                           ? kLargeFormParserBufferBytes
                                           : kFormParserBufferBytes;
      // Null for a body that is no form: it is read and dropped.
      exchange.form =
          MHD_create_post_processor(exchange.connection, parser_bytes, &on_form_data, &exchange);
    }
    watch.begin_body(exchange.watch_id);
    return MHD_YES;
  }

  // The reply of an immediate route, made here on the I/O thread: no job waits for a thread.
  HttpReply run_immediate(const Exchange& exchange) const {
    try {
      return exchange.route->handler(exchange.view());
    } catch (...) {
      return error_reply(500);
    }
  }

  HttpReply busy_reply() const {
    HttpReply reply = error_reply(503);
    reply.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
    return reply;
  }

  HttpReply stopping_reply() const {
    if (!options.stopping_reply) return busy_reply();
    HttpReply reply = options.stopping_reply();
    reply.status = 503;
    reply.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
    return reply;
  }

  // A piece of the body arrived. MHD_NO ends the connection.
  MHD_Result receive(Exchange& exchange, const char* data, std::size_t size) {
    if (exchange.refused) return MHD_YES;
    exchange.received += size;
    watch.add_body_bytes(exchange.watch_id, size);
    if (options.max_body_bytes > 0 && exchange.received > options.max_body_bytes) {
      // A body without a length ran over the limit: the part stored so far goes at once, and
      // the reply is sent in the middle of the body.
      return refuse_mid_body(exchange, error_reply(413));
    }
    if (exchange.route->kind == RouteKind::post_under) {
      exchange.body.append(data, size);
    } else if (exchange.form != nullptr && !exchange.form_broken) {
      exchange.form_broken = MHD_post_process(exchange.form, data, size) != MHD_YES;
    }
    return MHD_YES;
  }

  // The library queues replies only before a body or after all of it. Here the reply is
  // written on the socket directly (it is small, and the socket's buffer is empty: nothing
  // has been sent on this request yet) and the connection ends.
  MHD_Result refuse_mid_body(Exchange& exchange, const HttpReply& reply) {
    refuse(exchange, reply);  // when the library does take it, it is queued
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_HTTP_STATUS);
    if (info != nullptr && info->http_status != 0) return MHD_YES;
    std::string raw = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      MHD_get_reason_phrase_for(static_cast<unsigned>(reply.status)) +
                      "\r\nContent-Type: " + reply.content_type +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n" +
                      std::string(kRequestIdHeader) + ": " + exchange.request_id +
                      "\r\nConnection: close\r\n";
    if (options.allow_any_origin) raw += "Access-Control-Allow-Origin: *\r\n";
    raw += "\r\n" + reply.body;
    const MHD_ConnectionInfo* socket =
        MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (socket != nullptr) {
      [[maybe_unused]] const ssize_t sent =
          ::send(socket->connect_fd, raw.data(), raw.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(socket->connect_fd, SHUT_WR);
    }
    return MHD_NO;
  }

  // The whole body has arrived: park the connection and hand the request to a job.
  MHD_Result finish(const std::shared_ptr<Exchange>& shared) {
    Exchange& exchange = *shared;
    if (exchange.form != nullptr) {
      // Ending the parser hands over the last piece of the last part.
      exchange.form_broken |= MHD_destroy_post_processor(exchange.form) != MHD_YES;
      exchange.form = nullptr;
    }
    if (exchange.form_broken) return refuse(exchange, error_reply(400));
    if (const StoredUpload* stored = exchange.upload.upload())
      exchange.upload_path = stored->path();
    // Under running_mutex from here: shut_down() either sees this job or refuses it.
    std::lock_guard lock(running_mutex);
    // On the way out no job may start: the connections are about to be closed.
    if (stopping) return refuse(exchange, stopping_reply());
    MHD_suspend_connection(exchange.connection);
    std::weak_ptr<Exchange> weak = shared;
    watch.park(exchange.watch_id, [weak] {
      if (std::shared_ptr<Exchange> gone = weak.lock()) {
        gone->stop.request_stop();
        // The job may still hold the file open: removing the name is safe, and the stored
        // copy's own removal later finds it gone.
        std::error_code ignored;
        if (!gone->upload_path.empty()) std::filesystem::remove(gone->upload_path, ignored);
      }
    });
    if (jobs.try_submit([this, shared] { run_handler(shared); })) {
      running.insert(shared);
      return MHD_YES;
    }
    exchange.upload.drop();
    exchange.reply = busy_reply();
    watch.reply(exchange.watch_id);
    MHD_resume_connection(exchange.connection);
    return MHD_YES;
  }

  void run_handler(const std::shared_ptr<Exchange>& shared) {
    Exchange& exchange = *shared;
    HttpReply reply;
    if (exchange.stop.stop_requested()) {
      reply = error_reply(500);  // the client has gone: nobody reads it
    } else {
      try {
        HttpRequest request = exchange.view();
        if (exchange.route->kind == RouteKind::post_under) {
          request.subpath = request.path.substr(exchange.route->path.size());
        }
        reply = exchange.route->handler(request);
      } catch (...) {
        reply = error_reply(500);
      }
    }
    // Whatever a request cut short by the stop made of its cancellation, its client is told to
    // send it again (to another server, behind a load balancer).
    if (exchange.drained) reply = stopping_reply();
    // The copy is gone before the reply goes out; freeing its pages waits until it is handed over.
    const std::unique_ptr<StoredUpload> removed = exchange.upload.drop_name();
    complete(shared, std::move(reply));
  }

  // Sets the reply of a parked request and wakes its connection, which then queues it.
  void complete(const std::shared_ptr<Exchange>& shared, HttpReply reply) {
    {
      std::lock_guard lock(shared->reply_mutex);
      shared->reply = std::move(reply);
    }
    watch.reply(shared->watch_id);
    MHD_Connection* connection = shared->connection;
    {
      std::lock_guard lock(running_mutex);
      running.erase(shared);
    }
    MHD_resume_connection(connection);
  }

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url,
                               const char* method, const char*, const char* upload_data,
                               size_t* upload_data_size, void** request_context) {
    Impl& impl = *static_cast<Impl*>(cls);
    if (*request_context == nullptr) {
      auto shared = std::make_shared<Exchange>(impl.options);
      shared->connection = connection;
      shared->watch_id = watch_id_of(connection);
      shared->method = method;
      shared->path = url;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &shared->headers);
      shared->request_id = request_id_for(shared->view().header(kRequestIdHeader));
      shared->client_address =
          client_of(peer_address_of(connection), shared->view().header("X-Forwarded-For"),
                    impl.options.trusted_proxies);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_header, &shared->query);
      {
        std::lock_guard lock(impl.running_mutex);
        ++impl.open_exchanges;
      }
      *request_context = new std::shared_ptr<Exchange>(shared);
      return impl.begin(*shared);
    }
    const std::shared_ptr<Exchange>& shared =
        *static_cast<std::shared_ptr<Exchange>*>(*request_context);
    Exchange& exchange = *shared;
    if (*upload_data_size > 0) {
      const std::size_t size = *upload_data_size;
      *upload_data_size = 0;
      return impl.receive(exchange, upload_data, size);
    }
    if (exchange.refused) return MHD_YES;
    std::optional<HttpReply> reply;
    {
      std::lock_guard lock(exchange.reply_mutex);
      reply = std::move(exchange.reply);
      exchange.reply.reset();
    }
    if (reply) {
      exchange.refused = true;  // answered: later calls have nothing to do
      return impl.queue(exchange, *reply);
    }
    return impl.finish(shared);
  }

  static void on_completed(void* cls, MHD_Connection* connection, void** request_context,
                           MHD_RequestTerminationCode) {
    Impl& impl = *static_cast<Impl*>(cls);
    auto* shared = static_cast<std::shared_ptr<Exchange>*>(*request_context);
    *request_context = nullptr;
    impl.watch.await_head(watch_id_of(connection));
    if (shared == nullptr) return;
    impl.log_access(**shared);
    delete shared;
    std::lock_guard lock(impl.running_mutex);
    --impl.open_exchanges;
    impl.exchanges_done.notify_all();
  }

  void log_access(const Exchange& exchange) const {
    if (!options.access_log) return;
    options.access_log(HttpAccess{
        .method = exchange.method,
        .route = exchange.route != nullptr ? std::string_view(exchange.route->path) : "",
        .status = exchange.status,
        .body_bytes = exchange.received,
        .duration = std::chrono::steady_clock::now() - exchange.began,
        .request_id = exchange.request_id,
        .client = exchange.client_address,
        .failure_kind = exchange.failure_kind,
    });
  }

  // Waits until no request is open or `deadline` passes; also until `hurry` is set, when
  // `hurry_ends_it`.
  void await_open_exchanges(std::chrono::steady_clock::time_point deadline, bool hurry_ends_it) {
    std::unique_lock lock(running_mutex);
    exchanges_done.wait_until(lock, deadline, [this, hurry_ends_it] {
      return open_exchanges == 0 || (hurry_ends_it && hurry);
    });
  }

  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    Impl& impl = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const int fd = info != nullptr ? info->connect_fd : -1;
      const ConnectionWatch::Id id = impl.watch.open(fd);
      *socket_context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
      // One address holds at most its share of the connections (a trusted proxy any number):
      // one over it is ended before anything is read, and the library then closes it.
      std::string peer = peer_address_of(connection);
      if (impl.by_address.open(peer)) {
        std::lock_guard lock(impl.peers_mutex);
        impl.peers.emplace(id, std::move(peer));
      } else {
        sys::shut_down_socket(fd);
      }
    } else {
      const auto id =
          static_cast<ConnectionWatch::Id>(reinterpret_cast<std::uintptr_t>(*socket_context));
      impl.watch.close(id);
      std::lock_guard lock(impl.peers_mutex);
      if (const auto found = impl.peers.find(id); found != impl.peers.end()) {
        impl.by_address.close(found->second);
        impl.peers.erase(found);
      }
    }
  }

  MHD_Daemon* start_daemon() {
    // poll, not epoll: with epoll this library version now and then misses a client that
    // closes in the middle of its body, and that client's partial upload would stay until the
    // idle timeout. Each I/O thread polls its share of at most `max_connections` sockets.
    const auto flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC;
    return MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::on_request, this,  //
        MHD_OPTION_LISTEN_SOCKET, listening_socket,           //
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(options.io_threads),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(options.idle_timeout.count()), MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(options.max_connections),            //
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, this,    //
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, this,  //
        MHD_OPTION_END);
  }

  // Stops taking connections, lets the requests begun finish for up to drain_time, cancels
  // and waits for the handlers still running, then closes every connection.
  void shut_down(MHD_Daemon* daemon) {
    const MHD_socket listener = MHD_quiesce_daemon(daemon);
    if (listener != MHD_INVALID_SOCKET) ::close(listener);
    draining = true;
    const bool drains = options.drain_time.count() > 0;
    if (drains) await_open_exchanges(std::chrono::steady_clock::now() + options.drain_time, true);
    {
      std::lock_guard lock(running_mutex);
      stopping = true;
      for (const auto& exchange : running) {
        exchange->drained = true;
        exchange->stop.request_stop();
      }
    }
    jobs.wait_idle();
    // The cancelled requests' clients still get their replies, if they come quickly (also
    // after a second stop: cancelling is what it hurries).
    if (drains) {
      await_open_exchanges(std::chrono::steady_clock::now() + kCancelledReplyTime, false);
    }
    MHD_stop_daemon(daemon);
  }
};

HttpLoad HttpServer::load() const {
  HttpLoad load;
  {
    std::lock_guard lock(impl_->running_mutex);
    load.in_flight = impl_->open_exchanges;
  }
  load.waiting = impl_->jobs.waiting();
  return load;
}

HttpServer::HttpServer(HttpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::post(const std::string& path, RouteHandler handler) {
  impl_->router.add({RouteKind::exact_post, path, std::move(handler)});
}

void HttpServer::get(const std::string& path, RouteHandler handler) {
  impl_->router.add({RouteKind::exact_get, path, std::move(handler)});
}

void HttpServer::get_immediate(const std::string& path, RouteHandler handler) {
  impl_->router.add({RouteKind::exact_get, path, std::move(handler), true});
}

void HttpServer::post_under(const std::string& prefix, RouteHandler handler) {
  impl_->router.add({RouteKind::post_under, prefix, std::move(handler)});
}

bool HttpServer::serve_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  impl_->folder = folder;
  return true;
}

int HttpServer::bind(const std::string& host, int port) {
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
  impl_->listening_socket = fd;
  return ntohs(address.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
}

void HttpServer::listen() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.state_mutex);
    if (impl.state != Impl::State::bound || impl.listening_socket < 0) return;
    impl.state = Impl::State::listening;
  }
  MHD_Daemon* daemon = impl.start_daemon();
  if (daemon == nullptr) {
    ::close(impl.listening_socket);
    throw std::runtime_error("Не удалось запустить HTTP-сервер на открытом порту");
  }
  {
    std::unique_lock lock(impl.state_mutex);
    impl.state_changed.wait(lock, [&impl] { return impl.state == Impl::State::stopped; });
  }
  impl.shut_down(daemon);
}

void HttpServer::stop() {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.state_mutex);
  if (impl.state == Impl::State::stopped) {
    std::lock_guard running_lock(impl.running_mutex);
    impl.hurry = true;
    impl.exchanges_done.notify_all();
  }
  if (impl.state == Impl::State::bound && impl.listening_socket >= 0) {
    // The loop never ran and never will: the bound socket is ours to close.
    ::close(impl.listening_socket);
    impl.listening_socket = -1;
  }
  impl.state = Impl::State::stopped;
  impl.state_changed.notify_all();
}

}  // namespace docextract::app
