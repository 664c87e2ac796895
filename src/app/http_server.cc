#include "app/http_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace docextract::app {
namespace {

// Files of these kinds are text in UTF-8; other kinds keep the library's content types.
constexpr std::pair<const char*, const char*> kTextFileTypes[] = {
    {"html", "text/html; charset=utf-8"},     {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},       {"json", "application/json; charset=utf-8"},
};

std::string regex_escape(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (std::strchr(R"(\^$.|?*+()[]{})", c) != nullptr) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

HttpRequest to_request(const httplib::Request& req) {
  HttpRequest request;
  request.method = req.method;
  request.path = req.path;
  request.body = req.body;
  request.parts.reserve(req.files.size());
  // A multimap keeps parts of equal names in the order they were inserted, i.e. of arrival.
  for (const auto& [name, part] : req.files) {
    request.parts.push_back({name, part.filename, part.content});
  }
  request.headers.reserve(req.headers.size());
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  return request;
}

void send(const HttpReply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  res.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace

std::optional<FormPart> HttpRequest::first_part(std::string_view name) const {
  for (const FormPart& part : parts) {
    if (part.name == name) return part;
  }
  return std::nullopt;
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpServer::Impl {
  HttpServerOptions options;
  httplib::Server server;
  int listening_socket = -1;

  // listen() and stop() may meet in any order on different threads.
  enum class State { bound, listening, stopped };
  std::mutex state_mutex;
  State state = State::bound;
  std::atomic<bool> loop_ended{false};

  HttpReply error_reply(int status) const {
    if (options.error_reply) return options.error_reply(status);
    return HttpReply{status, "", "text/plain", {}};
  }

  // Runs a handler; an error escaping it becomes the server's 500 reply.
  void answer(const RouteHandler& handler, const HttpRequest& request,
              httplib::Response& res) const {
    HttpReply reply;
    try {
      reply = handler(request);
    } catch (...) {
      reply = error_reply(500);
      reply.status = 500;
    }
    send(reply, res);
  }
};

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  httplib::Server& server = impl_->server;
  const size_t threads = impl_->options.worker_threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  if (impl_->options.max_body_bytes > 0) {
    server.set_payload_max_length(impl_->options.max_body_bytes);
  }
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second listener (another
  // copy of the program) share the port silently instead of being refused.
  server.set_socket_options([impl = impl_.get()](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl->listening_socket = sock;
  });
  if (impl_->options.allow_any_origin) {
    server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
  }
  Impl* impl = impl_.get();
  if (impl_->options.request_filter) {
    server.set_pre_routing_handler(
        [impl](const httplib::Request& req,
               httplib::Response& res) -> httplib::Server::HandlerResponse {
          std::optional<HttpReply> refusal = impl->options.request_filter(to_request(req));
          if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
          send(*refusal, res);
          return httplib::Server::HandlerResponse::Handled;
        });
  }
  // Replies the server makes itself (no route, body too large, unreadable request) carry the
  // program's own body; replies that a handler filled are left alone.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [impl](const httplib::Request&, httplib::Response& res) -> httplib::Server::HandlerResponse {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        HttpReply reply = impl->error_reply(res.status);
        reply.status = res.status;
        send(reply, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::post(const std::string& path, RouteHandler handler) {
  httplib::Server& server = impl_->server;
  const std::string pattern = regex_escape(path);
  Impl* impl = impl_.get();
  server.Post(pattern, [impl, handler = std::move(handler)](const httplib::Request& req,
                                                            httplib::Response& res) {
    impl->answer(handler, to_request(req), res);
  });
  server.Get(pattern, [impl](const httplib::Request&, httplib::Response& res) {
    HttpReply reply = impl->error_reply(405);
    reply.status = 405;
    reply.headers.emplace_back("Allow", "POST, OPTIONS");
    send(reply, res);
  });
  server.Options(pattern, [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    res.set_header("Allow", "POST, OPTIONS");
    res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
    const std::string asked = req.get_header_value("Access-Control-Request-Headers");
    if (!asked.empty()) res.set_header("Access-Control-Allow-Headers", asked);
    res.set_header("Access-Control-Max-Age", "600");
  });
}

void HttpServer::get(const std::string& path, RouteHandler handler) {
  Impl* impl = impl_.get();
  impl->server.Get(regex_escape(path), [impl, handler = std::move(handler)](
                                           const httplib::Request& req, httplib::Response& res) {
    impl->answer(handler, to_request(req), res);
  });
}

void HttpServer::post_under(const std::string& prefix, RouteHandler handler) {
  Impl* impl = impl_.get();
  const size_t skip = prefix.size();
  // [\s\S]: "." would stop at a decoded line break.
  impl->server.Post(regex_escape(prefix) + R"([\s\S]+)",
                    [impl, skip, handler = std::move(handler)](const httplib::Request& req,
                                                               httplib::Response& res) {
                      HttpRequest request = to_request(req);
                      request.subpath = request.path.substr(skip);
                      impl->answer(handler, request, res);
                    });
}

bool HttpServer::serve_folder(const std::filesystem::path& folder) {
  httplib::Server& server = impl_->server;
  for (const auto& [extension, type] : kTextFileTypes) {
    server.set_file_extension_and_mimetype_mapping(extension, type);
  }
  return server.set_mount_point("/", folder.string());
}

int HttpServer::bind(const std::string& host, int port) {
  httplib::Server& server = impl_->server;
  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = server.bind_to_any_port(host);
  } else if (server.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound < 0) {
    const int error = errno;
    impl_->listening_socket = -1;  // the library has closed it again
    std::string message = "Не удалось открыть порт " + std::to_string(port) + " на адресе " + host;
    if (error == EADDRINUSE) {
      message += ": порт уже занят другой программой";
    } else if (error != 0) {
      message += ": " + std::string(std::strerror(error));
    }
    throw std::runtime_error(message);
  }
  // The library listens with a backlog of 5: a burst of clients would overflow it and some
  // would be dropped. Listening again on the bound socket raises the backlog.
  if (impl_->listening_socket >= 0) ::listen(impl_->listening_socket, SOMAXCONN);
  return bound;
}

void HttpServer::listen() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.state_mutex);
    if (impl.state == Impl::State::stopped) return;
    impl.state = Impl::State::listening;
  }
  impl.server.listen_after_bind();
  impl.loop_ended = true;
}

void HttpServer::stop() {
  Impl& impl = *impl_;
  Impl::State before;
  {
    std::lock_guard lock(impl.state_mutex);
    before = impl.state;
    impl.state = Impl::State::stopped;
  }
  if (before == Impl::State::bound) {
    // The loop never ran and never will: the bound socket is ours to close.
    if (impl.listening_socket >= 0) ::close(impl.listening_socket);
    impl.listening_socket = -1;
    return;
  }
  if (before == Impl::State::stopped) return;
  // The library's stop() only reaches a loop that has begun: wait for it (or for its end).
  while (!impl.server.is_running() && !impl.loop_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl.server.stop();
}

}  // namespace docextract::app
