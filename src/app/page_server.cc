#include "app/page_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace docextract::app {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json failure(const char* message) { return Json{{"success", false}, {"error", message}}; }

// Compares the secret without leaking through timing how much of it matched.
bool same_secret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

struct PageServer::Impl {
  std::filesystem::path web_dir;
  std::string token;
  BridgeDispatch dispatch;
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::mutex call_mutex;  // one bridge call at a time
  int port = 0;

  bool host_allowed(const httplib::Request& request) const {
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  void handle_bridge(const httplib::Request& request, httplib::Response& response) {
    if (!same_secret(request.get_header_value(kTokenHeader), token)) {
      response.status = 403;
      response.set_content(dump(failure("Доступ запрещён")), kJsonType);
      return;
    }
    Json args = Json::object();
    if (!request.body.empty()) {
      args = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
      if (!args.is_object()) {
        response.status = 400;
        response.set_content(dump(failure("Неверный запрос к программе")), kJsonType);
        return;
      }
    }
    const std::string name = request.matches[1];
    std::optional<Json> result;
    {
      std::lock_guard lock(call_mutex);
      result = dispatch(name, args);
    }
    if (!result) {
      response.status = 404;
      response.set_content(dump(failure("Неизвестная операция")), kJsonType);
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(dump(*result), kJsonType);
  }
};

PageServer::PageServer(std::filesystem::path web_dir, std::string token, BridgeDispatch dispatch)
    : impl_(std::make_unique<Impl>()) {
  impl_->web_dir = std::move(web_dir);
  impl_->token = std::move(token);
  impl_->dispatch = std::move(dispatch);
}

PageServer::~PageServer() { stop(); }

void PageServer::start(int port) {
  Impl& impl = *impl_;
  httplib::Server& server = impl.server;
  if (!server.set_mount_point("/", impl.web_dir.string())) {
    throw std::runtime_error("Не найдена папка страниц окна: " + impl.web_dir.string());
  }
  for (const char* ext : {"html", "htm"}) {
    server.set_file_extension_and_mimetype_mapping(ext, "text/html; charset=utf-8");
  }
  server.set_file_extension_and_mimetype_mapping("js", "text/javascript; charset=utf-8");
  server.set_file_extension_and_mimetype_mapping("css", "text/css; charset=utf-8");
  server.set_file_extension_and_mimetype_mapping("json", kJsonType);
  server.set_payload_max_length(kBridgePayloadMax);
  // The library's default (SO_REUSEPORT) would let a second process listen on the same port
  // and take over the window's calls; plain SO_REUSEADDR makes a taken port an error.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });

  server.set_pre_routing_handler(
      [&impl](const httplib::Request& request, httplib::Response& response) {
        if (impl.host_allowed(request)) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 403;
        response.set_content(dump(failure("Доступ запрещён")), kJsonType);
        return httplib::Server::HandlerResponse::Handled;
      });
  server.Get("/bridge.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(bridge_script(), "text/javascript; charset=utf-8");
  });
  server.Post(R"(/bridge/([A-Za-z0-9_]+))",
              [&impl](const httplib::Request& request, httplib::Response& response) {
                impl.handle_bridge(request, response);
              });

  if (port == 0) {
    impl.port = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", port)) {
    impl.port = port;
  } else {
    impl.port = -1;
  }
  if (impl.port <= 0) {
    throw std::runtime_error("Не удалось открыть порт " + std::to_string(port) +
                             " на 127.0.0.1 для окна программы: порт занят");
  }
  impl.thread = std::thread([&impl] {
    impl.server.listen_after_bind();
    impl.finished = true;
  });
  // stop() only reaches a server that is already listening: wait for the loop to begin.
  while (!server.is_running() && !impl.finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PageServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

int PageServer::port() const { return impl_->port; }

}  // namespace docextract::app
