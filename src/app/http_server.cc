#include "app/http_server.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "app/http_daemon.h"
#include "app/http_exchange.h"
#include "app/http_framing.h"
#include "app/http_router.h"
#include "app/job_pool.h"
#include "app/request_id.h"
#include "app/static_files.h"
#include "text/ascii.h"

namespace docextract::app {

std::optional<std::string_view> InboundRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> InboundRequest::query_value(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// What happens to a request between its head and its reply: it is routed or refused before
// its body is read, its body is taken, and its handler runs as a job while its connection is
// parked. The exchange (http_exchange.h) carries it out on the connection; the daemon
// (http_daemon.h) calls in for each step.
struct HttpServer::Impl {
  HttpServerOptions options;
  HttpRouter router;
  std::optional<std::filesystem::path> folder;

  std::mutex running_mutex;
  std::unordered_set<std::shared_ptr<HttpExchange>> running;  // handlers submitted, not done
  bool stopping = false;                                      // no more handlers start

  HttpDaemon daemon;
  JobPool jobs;  // last: ended first, while everything its jobs use still exists

  explicit Impl(HttpServerOptions given)
      : options(std::move(given)),
        daemon(options),
        jobs(options.max_jobs, options.max_waiting_jobs) {}

  InboundReply error_reply(int status) const { return app::error_reply(options, status); }

  InboundReply busy_reply() const {
    InboundReply reply = error_reply(503);
    reply.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
    return reply;
  }

  InboundReply stopping_reply() const {
    if (!options.stopping_reply) return busy_reply();
    InboundReply reply = options.stopping_reply();
    reply.status = 503;
    reply.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
    return reply;
  }

  InboundReply preflight(const HttpExchange& exchange) const {
    InboundReply reply{204, "", "", {}};
    reply.headers = {{"Allow", "POST, OPTIONS"},
                     {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                     {"Access-Control-Max-Age", "600"}};
    const std::string_view asked =
        exchange.view().header("Access-Control-Request-Headers").value_or("");
    if (!asked.empty()) reply.headers.emplace_back("Access-Control-Allow-Headers", asked);
    return reply;
  }

  // Answers the request at once, whatever of its body has not been read. While the server
  // drains, the connection is not kept.
  bool refuse(HttpExchange& exchange, const InboundReply& reply) const {
    return exchange.refuse(reply, daemon.draining());
  }

  // A request refused before it is routed is still logged under the route its path names,
  // whatever its method (never under the path itself).
  bool refuse_unrouted(HttpExchange& exchange, const InboundReply& reply) const {
    exchange.route = router.named_by(exchange.path);
    return refuse(exchange, reply);
  }

  // The head is complete: route the request, or refuse it before its body is read.
  bool begin(HttpExchange& exchange) {
    if (exchange.head_bytes() > options.max_header_bytes) {
      return refuse_unrouted(exchange, error_reply(431));
    }
    if (std::optional<std::string> fault = framing_fault(exchange.headers)) {
      InboundReply reply =
          options.malformed_reply ? options.malformed_reply(*fault) : error_reply(400);
      reply.status = 400;
      // Where this body ends is unclear, so nothing after it can be read as a request.
      reply.headers.emplace_back("Connection", "close");
      return refuse_unrouted(exchange, reply);
    }
    if (daemon.draining()) return refuse_unrouted(exchange, stopping_reply());
    if (options.request_filter) {
      if (std::optional<InboundReply> refusal = options.request_filter(exchange.view())) {
        return refuse_unrouted(exchange, *refusal);
      }
    }
    const RouteMatch match = router.match(exchange.method, exchange.path);
    exchange.route = match.route;  // also when refused below: the body is not read then
    switch (match.verdict) {
      case RouteMatch::Verdict::preflight:
        return refuse(exchange, preflight(exchange));
      case RouteMatch::Verdict::wrong_method: {
        InboundReply reply = error_reply(405);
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
        return exchange.queue_file(*file, daemon.draining());
      }
    }
    if (exchange.route == nullptr) return refuse(exchange, error_reply(404));
    if (exchange.route->immediate) {
      // Whether the connection is kept is settled before the reply is made: a reply made just
      // before a drain began (a readiness probe's 200) keeps its connection, so that the
      // client's next request on it is told of the drain instead of finding it closed.
      const bool closing = daemon.draining();
      return exchange.refuse(run_immediate(exchange), closing);
    }

    const std::optional<std::size_t> length = exchange.announced_length();
    if (options.max_body_bytes > 0 && length && *length > options.max_body_bytes) {
      return refuse(exchange, error_reply(413));
    }
    if (jobs.full()) return refuse(exchange, busy_reply());
    exchange.start_body(length);
    daemon.watch().begin_body(exchange.watch_id);
    return true;
  }

  // The reply of an immediate route, made here on the I/O thread: no job waits for a thread.
  InboundReply run_immediate(const HttpExchange& exchange) const {
    try {
      return exchange.route->handler(exchange.view());
    } catch (...) {
      return error_reply(500);
    }
  }

  // A piece of the body arrived. False ends the connection.
  bool receive(HttpExchange& exchange, const char* data, std::size_t size) {
    if (exchange.refused) return true;
    daemon.watch().add_body_bytes(exchange.watch_id, size);
    if (!exchange.take_body(data, size)) {
      // A body without a length ran over the limit: the part stored so far goes at once, and
      // the reply is sent in the middle of the body.
      return exchange.refuse_mid_body(error_reply(413), daemon.draining());
    }
    return true;
  }

  // The whole body has arrived: park the connection and hand the request to a job.
  bool finish(const std::shared_ptr<HttpExchange>& shared) {
    HttpExchange& exchange = *shared;
    if (!exchange.end_body()) return refuse(exchange, error_reply(400));
    // Under running_mutex from here: cancel_running() either sees this job or refuses it.
    std::lock_guard lock(running_mutex);
    // On the way out no job may start: the connections are about to be closed.
    if (stopping) return refuse(exchange, stopping_reply());
    exchange.park();
    std::weak_ptr<HttpExchange> weak = shared;
    daemon.watch().park(exchange.watch_id, [weak] {
      if (std::shared_ptr<HttpExchange> gone = weak.lock()) {
        gone->stop.request_stop();
        // The job may still hold the file open: removing the name is safe, and the stored
        // copy's own removal later finds it gone.
        std::error_code ignored;
        if (!gone->upload_path.empty()) std::filesystem::remove(gone->upload_path, ignored);
      }
    });
    if (jobs.try_submit([this, shared] { run_handler(shared); })) {
      running.insert(shared);
      return true;
    }
    exchange.upload.drop();
    exchange.reply = busy_reply();
    daemon.watch().reply(exchange.watch_id);
    exchange.resume();
    return true;
  }

  void run_handler(const std::shared_ptr<HttpExchange>& shared) {
    HttpExchange& exchange = *shared;
    InboundReply reply;
    if (exchange.stop.stop_requested()) {
      reply = error_reply(500);  // the client has gone: nobody reads it
    } else {
      try {
        InboundRequest request = exchange.view();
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
  void complete(const std::shared_ptr<HttpExchange>& shared, InboundReply reply) {
    {
      std::lock_guard lock(shared->reply_mutex);
      shared->reply = std::move(reply);
    }
    daemon.watch().reply(shared->watch_id);
    {
      std::lock_guard lock(running_mutex);
      running.erase(shared);
    }
    shared->resume();
  }

  // Each step of a request, as the daemon calls it.
  bool on_request(MHD_Connection* connection, const char* method, const char* url, const char* data,
                  std::size_t* data_size, void** context) {
    if (*context == nullptr) {
      auto shared = std::make_shared<HttpExchange>(
          options, daemon.watch(), HttpDaemon::watch_id_of(connection), connection, method, url);
      *context = new std::shared_ptr<HttpExchange>(shared);
      return begin(*shared);
    }
    const std::shared_ptr<HttpExchange>& shared =
        *static_cast<std::shared_ptr<HttpExchange>*>(*context);
    HttpExchange& exchange = *shared;
    if (*data_size > 0) {
      const std::size_t size = *data_size;
      *data_size = 0;
      return receive(exchange, data, size);
    }
    if (exchange.refused) return true;
    std::optional<InboundReply> reply;
    {
      std::lock_guard lock(exchange.reply_mutex);
      reply = std::move(exchange.reply);
      exchange.reply.reset();
    }
    if (reply) {
      exchange.refused = true;  // answered: later calls have nothing to do
      // Its request began before any drain (begin() turns away those that come during one),
      // so the connection is kept: the client's next request on it is told of the drain (503,
      // then closed), rather than finding it closed after a reply made before the drain.
      return exchange.queue(*reply, false);
    }
    return finish(shared);
  }

  void on_completed(void* context) {
    auto* shared = static_cast<std::shared_ptr<HttpExchange>*>(context);
    log_access(**shared);
    delete shared;
  }

  void log_access(const HttpExchange& exchange) const {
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

  // On the way out: no handler starts any more, those running are cancelled and waited for.
  void cancel_running() {
    {
      std::lock_guard lock(running_mutex);
      stopping = true;
      for (const auto& exchange : running) {
        exchange->drained = true;
        exchange->stop.request_stop();
      }
    }
    jobs.wait_idle();
  }
};

HttpLoad HttpServer::load() const {
  return HttpLoad{.in_flight = impl_->daemon.open_requests(), .waiting = impl_->jobs.waiting()};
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

int HttpServer::bind(const std::string& host, int port) { return impl_->daemon.bind(host, port); }

void HttpServer::listen() {
  Impl& impl = *impl_;
  impl.daemon.listen({
      .request =
          [&impl](MHD_Connection* connection, const char* method, const char* url, const char* data,
                  std::size_t* data_size, void** context) {
            return impl.on_request(connection, method, url, data, data_size, context);
          },
      .completed = [&impl](void* context) { impl.on_completed(context); },
      .cancel_running = [&impl] { impl.cancel_running(); },
  });
}

void HttpServer::stop() { impl_->daemon.stop(); }

}  // namespace docextract::app
