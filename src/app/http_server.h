// A small HTTP server for the extraction API, hiding the HTTP library behind plain request and
// reply records. Routes answer POST; the server itself answers GET on a route with 405 (Allow:
// POST), a CORS preflight (OPTIONS) on a route with 204, a path without a route with 404 and a
// body over the size limit with 413, and allows cross-origin requests from any origin on every
// reply. Each request runs on one of `worker_threads` threads.
//
//   HttpServer server({.worker_threads = 64, .max_body_bytes = 256 << 20, .error_reply = f});
//   server.post("/api/x", [](const HttpRequest& r) { return HttpReply{200, "{}\n"}; });
//   int port = server.bind("0.0.0.0", 5000);  // throws when the port cannot be taken
//   server.listen();                            // until stop()
#pragma once

#include <functional>
#include <memory>
#include <optional>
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

struct HttpRequest {
  std::string_view method;
  std::string_view path;
  std::vector<FormPart> parts;  // parts of the same name keep their order of arrival

  // The first part called `name`, or nothing.
  std::optional<FormPart> first_part(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

using RouteHandler = std::function<HttpReply(const HttpRequest&)>;

struct HttpServerOptions {
  size_t worker_threads = 64;
  size_t max_body_bytes = 0;  // 0: no limit
  // The reply for a status the server makes itself (404, 405, 413, 400 on a bad request, 500
  // for an error escaping a handler).
  std::function<HttpReply(int status)> error_reply;
};

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Registers `handler` for POST on `path` (an exact path).
  void post(const std::string& path, RouteHandler handler);

  // Binds to `host`:`port` (port 0: any free port) and returns the bound port. Throws
  // std::runtime_error (Russian message) when the address cannot be taken.
  int bind(const std::string& host, int port);
  // Serves until stop() is called. Call after bind().
  void listen();
  // Makes listen() return; safe from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace docextract::app
