#include "app/page_server.h"

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "app/http_server.h"
#include "app/page_catalog.h"
#include "service/failure_record.h"
#include "text/ascii.h"

namespace docextract::app {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kScriptType = "text/javascript; charset=utf-8";
constexpr const char* kLoopback = "127.0.0.1";
// The page opens few connections at a time, and bridge calls run one at a time anyway.
constexpr std::size_t kPageJobs = 8;
constexpr std::size_t kPageWaitingJobs = 64;
// Only the window on this machine connects.
constexpr std::size_t kPageConnections = 64;

InboundReply failure_reply(int status, const char* message) {
  return InboundReply{status, dump_lenient(service::failure_record(message)), kJsonType, {}};
}

// Operation names are letters, digits and "_".
bool valid_operation_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

struct PageServer::Impl {
  std::filesystem::path web_dir;
  std::string token;
  BridgeDispatch dispatch;
  BridgeRunsAlongside runs_alongside;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  std::mutex call_mutex;  // one bridge call at a time
  int port = 0;

  // Only a Host header naming this server lets a request through: a page of another site
  // reaching 127.0.0.1 through a rebound name carries that name instead.
  std::optional<InboundReply> refuse_foreign_host(const InboundRequest& request) const {
    const std::string_view host = request.header("Host").value_or("");
    const std::string suffix = ":" + std::to_string(port);
    if (host == kLoopback + suffix || host == "localhost" + suffix) return std::nullopt;
    return failure_reply(403, "Доступ запрещён");
  }

  InboundReply bridge_call(const InboundRequest& request) {
    if (!text::same_secret(request.header(kTokenHeader).value_or(""), token)) {
      return failure_reply(403, "Доступ запрещён");
    }
    if (!valid_operation_name(request.subpath)) return failure_reply(404, "Неизвестная операция");
    Json args = Json::object();
    if (!request.body.empty()) {
      args = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
      if (!args.is_object()) return failure_reply(400, "Неверный запрос к программе");
    }
    const std::string name(request.subpath);
    std::optional<Json> result;
    if (runs_alongside && runs_alongside(name)) {
      result = dispatch(name, args, request.cancelled);
    } else {
      std::lock_guard lock(call_mutex);
      // A call the page gave up on while it waited is not started.
      if (request.cancelled.stop_requested()) return failure_reply(409, "Запрос отменён");
      result = dispatch(name, args, request.cancelled);
    }
    if (!result) return failure_reply(404, "Неизвестная операция");
    return InboundReply{200, dump_lenient(*result), kJsonType, {{"Cache-Control", "no-store"}}};
  }
};

PageServer::PageServer(std::filesystem::path web_dir, std::string token, BridgeDispatch dispatch,
                       BridgeRunsAlongside runs_alongside)
    : impl_(std::make_unique<Impl>()) {
  impl_->web_dir = std::move(web_dir);
  impl_->token = std::move(token);
  impl_->dispatch = std::move(dispatch);
  impl_->runs_alongside = std::move(runs_alongside);
}

PageServer::~PageServer() { stop(); }

void PageServer::start(int port) {
  Impl& impl = *impl_;
  impl.server = std::make_unique<HttpServer>(HttpServerOptions{
      .max_jobs = kPageJobs,
      .max_waiting_jobs = kPageWaitingJobs,
      .max_body_bytes = kBridgePayloadMax,
      .allow_any_origin = false,
      .error_reply = {},
      .request_filter = [&impl](const InboundRequest& r) { return impl.refuse_foreign_host(r); },
      .io_threads = 1,
      .max_connections = kPageConnections,
      .max_connections_per_address = kPageConnections,
  });
  HttpServer& server = *impl.server;
  if (!server.serve_folder(impl.web_dir)) {
    throw std::runtime_error("Не найдена папка страниц окна: " + impl.web_dir.string());
  }
  server.get(kPageCatalogPath, [module = page_catalog_module()](const InboundRequest&) {
    return InboundReply{200, module, kScriptType, {{"Cache-Control", "no-store"}}};
  });
  server.post_under(kBridgePrefix,
                    [&impl](const InboundRequest& r) { return impl.bridge_call(r); });

  impl.port = server.bind(kLoopback, port);
  impl.thread = std::thread([&server] {
    try {
      server.listen();
    } catch (const std::exception& error) {
      std::cerr << "Сервер страниц окна остановлен. " << error.what() << std::endl;
    }
  });
}

void PageServer::stop() {
  if (!impl_->server) return;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int PageServer::port() const { return impl_->port; }

}  // namespace docextract::app
