#include "app/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace docextract::app {
namespace {

std::string regex_escape(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (std::strchr(R"(\^$.|?*+()[]{})", c) != nullptr) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

HttpRequest to_request(const httplib::Request& req) {
  HttpRequest request{req.method, req.path, {}};
  request.parts.reserve(req.files.size());
  // A multimap keeps parts of equal names in the order they were inserted, i.e. of arrival.
  for (const auto& [name, part] : req.files) {
    request.parts.push_back({name, part.filename, part.content});
  }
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

struct HttpServer::Impl {
  HttpServerOptions options;
  httplib::Server server;
  int listening_socket = -1;

  HttpReply error_reply(int status) const {
    if (options.error_reply) return options.error_reply(status);
    return HttpReply{status, "", "text/plain", {}};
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
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
  // Replies the server makes itself (no route, body too large, unreadable request) carry the
  // program's own body; replies that a handler filled are left alone.
  Impl* impl = impl_.get();
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [impl](const httplib::Request&, httplib::Response& res) -> httplib::Server::HandlerResponse {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        HttpReply reply = impl->error_reply(res.status);
        reply.status = res.status;
        send(reply, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
}

HttpServer::~HttpServer() = default;

void HttpServer::post(const std::string& path, RouteHandler handler) {
  httplib::Server& server = impl_->server;
  const std::string pattern = regex_escape(path);
  Impl* impl = impl_.get();
  server.Post(pattern, [impl, handler = std::move(handler)](const httplib::Request& req,
                                                            httplib::Response& res) {
    HttpReply reply;
    try {
      reply = handler(to_request(req));
    } catch (...) {
      reply = impl->error_reply(500);
      reply.status = 500;
    }
    send(reply, res);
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

void HttpServer::listen() { impl_->server.listen_after_bind(); }

void HttpServer::stop() { impl_->server.stop(); }

}  // namespace docextract::app
