// A small HTTP server hiding the HTTP library behind plain request and reply records.
//
// API routes (post) answer POST; the server itself answers a CORS preflight (OPTIONS) on such
// a route with 204 and any other method with 405 (Allow: POST, OPTIONS). Plain routes (get,
// get_immediate, post_under) answer their one method (get: also HEAD) and nothing else. A folder
// given to serve_folder answers GET and HEAD with its files. A path without a route gets 404.
//
// Bodies never sit whole in memory on post routes: the first file part called `upload_field`
// of a multipart/form-data body goes into a StoredUpload as it arrives, other parts and other
// kinds of body are read and dropped. post_under routes get their body in memory (up to
// max_body_bytes).
//
// Limits (the server answers them itself, with error_reply's body):
//   - a request head over max_header_bytes: 431;
//   - a head whose body's length is ambiguous (http_framing.h): 400, and the connection closed;
//   - a Content-Length over max_body_bytes: 413 right after the head, before any of the body
//     is read (no "100 Continue" then); a body without a length (chunked) is counted as it
//     arrives and cut at the same limit with 413, its stored part deleted at once;
//   - more than max_jobs handlers running and max_waiting_jobs waiting: 503, Retry-After;
//   - a head not complete within limits.head_time of the connection's opening (or of the
//     previous reply), a body slower than limits.body_min_rate after limits.body_grace, or
//     idle_timeout without a byte: the connection is closed;
//   - max_connections in all, max_connections_per_address from one client address (none for
//     trusted_proxies).
// A connection costs a little memory and no thread while it sends its request. Handlers run
// on a pool of up to max_jobs threads; while one runs, its connection is parked, and a client
// that goes away meanwhile gets InboundRequest::cancelled requested and its stored upload
// deleted at once.
//
// Stopping: the listening socket closes at once (new connections are refused). Requests
// already begun get up to drain_time to finish and be answered; a request that begins
// meanwhile on a kept-alive connection gets 503 with Connection: close. What still runs then
// gets its cancellation requested and is waited for; its client gets 503 with Retry-After
// (stopping_reply's body), whatever the handler made of the cancellation.
//
//   HttpServer server({.max_jobs = 256, .max_body_bytes = 256 << 20, .error_reply = f});
//   server.post("/api/x", [](const InboundRequest& r) { return InboundReply{200, "{}\n"}; });
//   int port = server.bind("0.0.0.0", 5000);  // throws when the port cannot be taken
//   server.listen();                            // until stop()
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/connection_watch.h"
#include "app/form_upload.h"
#include "app/stored_upload.h"

namespace docextract::app {

// Thrown by HttpServer::bind when another listener holds the port.
struct PortTakenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One part of a multipart/form-data body held in memory.
struct FormPart {
  std::string_view name;
  std::string_view filename;  // "" for a part sent without a file name
  std::string_view content;
};

// A request as a handler sees it. The views and the upload stay valid while the handler runs.
struct InboundRequest {
  std::string_view method;
  std::string_view path;     // percent-decoded
  std::string_view body;     // post_under routes: the raw body
  std::string_view subpath;  // post_under routes: the path after the prefix
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  // The arguments of the URL's query ("?checks=1"), percent-decoded; "" for one without "=".
  std::vector<std::pair<std::string_view, std::string_view>> query;
  // post routes: the first part called HttpServerOptions::upload_field that carries a file
  // name, stored as it arrived; null when there was none or it could not be stored. The
  // server deletes it after the handler.
  StoredUpload* upload = nullptr;
  std::string_view upload_name;   // the client's name of that part's file
  std::string_view upload_error;  // why the part could not be stored; "" when it was
  bool upload_busy = false;       // it could not be stored for want of descriptors or memory
  // Requested when the client goes away before its reply is sent: the work is for nobody.
  std::stop_token cancelled;
  // The client's address ("203.0.113.7"): where the connection came from, or behind a trusted
  // proxy the last hop of X-Forwarded-For; "" when it is not known.
  std::string_view client_address;
  // The request's id: its valid X-Request-Id, or one made for it (request_id.h). Every reply
  // carries it back in X-Request-Id.
  std::string_view request_id;

  // The value of header `name` (compared without regard to ASCII case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // The value of the first query argument `name` (compared exactly), or nothing.
  std::optional<std::string_view> query_value(std::string_view name) const;
};

struct InboundReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // For the access log only, never sent: what failed ("timeout", "auth"...) for a failure.
  std::string failure_kind = {};
};

// One answered (or abandoned) request, for an access log: no part of the body, no header.
struct HttpAccess {
  std::string_view method;
  std::string_view route;  // the path of the matched route; "" when none matched
  int status = 0;          // 0: no reply was sent (the client left first)
  std::size_t body_bytes = 0;
  std::chrono::steady_clock::duration duration{};
  std::string_view request_id = {};
  std::string_view client = {};        // InboundRequest::client_address
  std::string_view failure_kind = {};  // InboundReply::failure_kind; "" for none
};

// The requests of a server at one moment.
struct HttpLoad {
  std::size_t in_flight = 0;  // begun (head received) and not yet answered
  std::size_t waiting = 0;    // of those, received whole and waiting for a handler's thread
};

using RouteHandler = std::function<InboundReply(const InboundRequest&)>;
// Looks at a request before it is routed (its body is not read yet): a reply refuses the
// request with that reply, nothing lets it through.
using RequestFilter = std::function<std::optional<InboundReply>(const InboundRequest&)>;

inline constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;
// What a busy server asks the client to wait before trying again.
inline constexpr int kRetryAfterSeconds = 5;

struct HttpServerOptions {
  std::size_t max_jobs = 16;
  std::size_t max_waiting_jobs = 64;
  std::size_t max_body_bytes = 0;  // 0: no limit
  std::size_t max_header_bytes = kMaxHeaderBytes;
  // Every reply carries Access-Control-Allow-Origin: * (the extraction API is open to pages
  // of any origin). Servers meant for one page only switch it off.
  bool allow_any_origin = true;
  // The reply for a status the server makes itself (400 on a broken form, 404, 405, 413, 431,
  // 503, 500 for an error escaping a handler).
  std::function<InboundReply(int status)> error_reply = {};
  // The body of the 400 for a head whose framing is ambiguous (see http_framing.h; `fault`
  // says what is wrong, in Russian); none: error_reply(400). Its connection is closed.
  std::function<InboundReply(const std::string& fault)> malformed_reply = {};
  RequestFilter request_filter = {};  // none: every request is routed
  UploadStore store_upload = {};      // none: file parts are dropped
  std::string upload_field = "file";
  ConnectionLimits limits = {};
  std::chrono::seconds idle_timeout{60};
  std::size_t io_threads = 2;
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_address = 256;
  // Proxies (canonical address texts) whose connections carry many clients' requests: no
  // per-address limit for them, and the client of their requests is the last hop of
  // X-Forwarded-For.
  std::vector<std::string> trusted_proxies = {};
  // How long requests already begun may go on after stop(); 0: they are cancelled at once.
  std::chrono::seconds drain_time{0};
  // The body of the 503 for a request turned away or cut short by the stop; none: the 503 of
  // error_reply.
  std::function<InboundReply()> stopping_reply = {};
  // Called once per request after its reply went out or its client left (on an I/O thread).
  std::function<void(const HttpAccess&)> access_log = {};
};

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Registers `handler` for POST on `path` (an exact path), with the API extras above.
  void post(const std::string& path, RouteHandler handler);
  // Registers `handler` for GET and HEAD on `path` (an exact path).
  void get(const std::string& path, RouteHandler handler);
  // The same for a handler that answers at once without blocking (a few microseconds, no
  // I/O that may wait): it runs on the I/O thread as soon as the head is in, taking no job, so
  // that it answers also while every job is busy and the queue full (metrics).
  void get_immediate(const std::string& path, RouteHandler handler);
  // Registers `handler` for POST on every path that starts with `prefix` and goes on after it.
  void post_under(const std::string& prefix, RouteHandler handler);
  // Serves the files under `folder` at "/" for GET and HEAD; nothing outside it is reachable.
  // HTML, JavaScript, CSS and JSON files go out as UTF-8 text. A route registered for the same
  // path answers only when no such file exists. Returns false when `folder` is no folder.
  bool serve_folder(const std::filesystem::path& folder);

  // Binds to `host`:`port` (an IPv4 or IPv6 address; port 0: any free port) and returns the bound
  // port. Only SO_REUSEADDR is set, so a port that another listener holds is refused. Throws
  // std::runtime_error (Russian message) when the address cannot be taken, PortTakenError when
  // another listener holds it.
  int bind(const std::string& host, int port);
  // Serves until stop() is called. Call after bind(); returns once stopped (see Stopping
  // above).
  void listen();
  // Makes listen() return, also when it has not begun yet; safe from any thread. A second
  // call while requests drain cancels them at once.
  void stop();

  // What the server is doing now; safe from any thread, also from a handler.
  HttpLoad load() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace docextract::app
