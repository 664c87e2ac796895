// A small HTTP server hiding the HTTP library behind plain request and reply records.
//
// API routes (post) answer POST; the server itself answers GET on such a route with 405
// (Allow: POST), a CORS preflight (OPTIONS) on it with 204. Plain routes (get, post_under)
// answer their one method and nothing else. A folder given to serve_folder answers GET and
// HEAD with its files. A path without a route gets 404 and a body over the size limit 413.
// Each request runs on one of `worker_threads` threads.
//
//   HttpServer server({.worker_threads = 64, .max_body_bytes = 256 << 20, .error_reply = f});
//   server.post("/api/x", [](const HttpRequest& r) { return HttpReply{200, "{}\n"}; });
//   int port = server.bind("0.0.0.0", 5000);  // throws when the port cannot be taken
//   server.listen();                            // until stop()
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace docextract::app {

// One part of a multipart/form-data body. The views stay valid while the handler runs.
struct FormPart {
  std::string_view name;
  std::string_view filename;  // "" for a part sent without a file name
  std::string_view content;
};

// A request as a handler sees it. The views stay valid while the handler runs.
struct HttpRequest {
  std::string_view method;
  std::string_view path;        // percent-decoded
  std::vector<FormPart> parts;  // parts of the same name keep their order of arrival
  std::string_view body;        // the raw body of a request that is not multipart/form-data
  std::string_view subpath;     // post_under routes: the path after the prefix
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  // Requested when the client goes away before its reply is sent: the work is for nobody.
  std::stop_token cancelled;

  // The first part called `name`, or nothing.
  std::optional<FormPart> first_part(std::string_view name) const;
  // The value of header `name` (compared without regard to ASCII case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

using RouteHandler = std::function<HttpReply(const HttpRequest&)>;
// Looks at a request before it is routed (its body is not read yet): a reply refuses the
// request with that reply, nothing lets it through.
using RequestFilter = std::function<std::optional<HttpReply>(const HttpRequest&)>;

struct HttpServerOptions {
  std::size_t worker_threads = 64;
  std::size_t max_body_bytes = 0;  // 0: no limit
  // Every reply carries Access-Control-Allow-Origin: * (the extraction API is open to pages
  // of any origin). Servers meant for one page only switch it off.
  bool allow_any_origin = true;
  // The reply for a status the server makes itself (404, 405, 413, 400 on a bad request, 500
  // for an error escaping a handler).
  std::function<HttpReply(int status)> error_reply = {};
  RequestFilter request_filter = {};  // none: every request is routed
};

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Registers `handler` for POST on `path` (an exact path), with the API extras above.
  void post(const std::string& path, RouteHandler handler);
  // Registers `handler` for GET on `path` (an exact path).
  void get(const std::string& path, RouteHandler handler);
  // Registers `handler` for POST on every path that starts with `prefix` and goes on after it.
  void post_under(const std::string& prefix, RouteHandler handler);
  // Serves the files under `folder` at "/" for GET and HEAD; nothing outside it is reachable.
  // HTML, JavaScript, CSS and JSON files go out as UTF-8 text. A route registered for the same
  // path answers only when no such file exists. Returns false when `folder` is no folder.
  bool serve_folder(const std::filesystem::path& folder);

  // Binds to `host`:`port` (port 0: any free port) and returns the bound port. Only
  // SO_REUSEADDR is set, so a port that another listener holds is refused. Throws
  // std::runtime_error (Russian message) when the address cannot be taken.
  int bind(const std::string& host, int port);
  // Serves until stop() is called. Call after bind(); returns at once after stop().
  void listen();
  // Makes listen() return, also when it has not begun yet; safe from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace docextract::app
