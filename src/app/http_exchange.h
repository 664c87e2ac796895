// One request on the HTTP adapter (http_server.h), from its complete head to its reply: what
// the head said, the body as it arrives, and the reply put on the connection. The server
// decides what to do with a request; the exchange is how it is done on the HTTP library's
// connection (the library's types are only named here, never used).
//
// The body goes one of three ways, by route: a post route's multipart/form-data body streams
// its first file part called `upload_field` into a stored upload (form_upload.h) and drops the
// other parts; a post_under route's body is kept in memory; any other body is counted and
// dropped. Every piece counts against max_body_bytes.
//
// Threads: the I/O thread owns an exchange until its handler is submitted, the handler's job
// until the reply is set (under reply_mutex); the connection watch's hang-up call only
// requests `stop` and removes `upload_path`.
//
//   auto exchange = std::make_shared<HttpExchange>(options, watch, id, connection, method, url);
//   exchange->route = &route;
//   exchange->start_body(exchange->announced_length());
//   if (!exchange->take_body(data, size)) { /* over max_body_bytes: refuse with 413 */ }
//   if (!exchange->end_body()) return exchange->refuse(error_reply(options, 400), false);
//   exchange->queue(InboundReply{200, "{}\n"}, /*close=*/false);
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/connection_watch.h"
#include "app/form_upload.h"
#include "app/http_router.h"
#include "app/http_server.h"
#include "app/static_files.h"

struct MHD_Connection;
struct MHD_PostProcessor;

namespace docextract::app {

// The reply for a status the server makes itself: options.error_reply's, or an empty text.
InboundReply error_reply(const HttpServerOptions& options, int status);

struct HttpExchange {
  // Reads the head of the request that `connection` has just received completely: its
  // headers, query, request id (request_id.h) and client (client_address.h). `watch` watches
  // the connection (http_daemon.h) and outlives the exchange.
  HttpExchange(const HttpServerOptions& options, ConnectionWatch& watch,
               ConnectionWatch::Id watch_id, MHD_Connection* connection, const char* method,
               const char* url);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // The request as a handler sees it; valid while the exchange lives.
  InboundRequest view() const;

  // The size of the request head in bytes, as the library counted it; 0 when not known.
  std::size_t head_bytes() const;
  // The body's Content-Length; nothing when there is none or it is no number; SIZE_MAX for a
  // number too large to hold.
  std::optional<std::size_t> announced_length() const;

  // The body is about to come (the request is routed to `route`): a post route's form gets its
  // parser, sized for a body of `length`.
  void start_body(std::optional<std::size_t> length);
  // A piece of the body. False once the body has passed max_body_bytes (the piece is not
  // taken then).
  bool take_body(const char* data, std::size_t size);
  // The whole body has come: the form parser hands over its last piece. False when the form
  // was broken.
  bool end_body();

  // Every call below returns false when the library refused the reply (the connection ends).
  // Queues `reply` on the connection (with X-Request-Id, and Access-Control-Allow-Origin
  // where allowed); `close`: the connection ends after it (Connection: close).
  bool queue(const InboundReply& reply, bool close);
  // Answers the request at once, whatever of its body has not been read: the body is dropped
  // and later pieces of it are ignored.
  bool refuse(const InboundReply& reply, bool close);
  // Answers with the file (status 200, its content type); a file that cannot be opened (gone
  // since it was found) gets the 404 of error_reply instead.
  bool queue_file(const StaticFile& file, bool close);
  // Refuses the request in the middle of its body. The library queues replies only before a
  // body or after all of it: when it does not take this one, the reply is written on the socket
  // directly (it is small, and the socket's buffer is empty: nothing has been sent on this
  // request yet), and false ends the connection.
  bool refuse_mid_body(const InboundReply& reply, bool close);

  // Stops the library reading the connection while the handler runs, and lets it go on.
  void park();
  void resume();

  const HttpServerOptions& options;
  ConnectionWatch& watch;
  MHD_Connection* const connection;
  const ConnectionWatch::Id watch_id;  // the connection's in `watch`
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
  std::optional<InboundReply> reply;  // set by the job
};

}  // namespace docextract::app
