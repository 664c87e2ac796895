#include "app/api_server.h"

#include <iostream>

#include "app/file_name_sanitizer.h"
#include "app/reply_json.h"
#include "app/settings_store.h"
#include "app/stored_upload.h"
#include "extraction/checks.h"
#include "extraction/document_types.h"
#include "service/failure_record.h"
#include "sys/local_date.h"
#include "text/random_id.h"

namespace docextract::app {
namespace {

Json failure(const std::string& message) { return service::failure_record(message); }

// Bodies of the replies that the server makes itself.
HttpReply server_reply(int status) {
  switch (status) {
    // The server refuses a body it cannot read as a form (none at all, a broken multipart):
    // for this API that is a request without the file.
    case 400:
      return json_reply(status, failure("Файл не передан"));
    case 404:
      return json_reply(status, failure("Адрес не найден"));
    case 405:
      return json_reply(status, failure("Метод не разрешён: используйте POST"));
    case 413:
      return json_reply(status, failure("Файл слишком большой: допускается не более " +
                                        std::to_string(kMaxRequestBytes / (1024 * 1024)) + " МБ"));
    case 431:
      return json_reply(status, failure("Заголовки запроса слишком велики: допускается не более " +
                                        std::to_string(kMaxHeaderBytes / 1024) + " КБ"));
    case 503:
      return json_reply(status, failure("Сервер занят другими запросами: повторите запрос через " +
                                        std::to_string(kRetryAfterSeconds) + " с"));
    case 500:
      return json_reply(status, failure("Внутренняя ошибка сервера"));
    default:
      return json_reply(status, failure("Ошибка HTTP " + std::to_string(status)));
  }
}

// With "?checks=1" a successful reply also carries the field checks of its data ("checks",
// extraction/checks.h); without it the reply is the result alone, as it always was.
ResultRecord reply_record(const HttpRequest& request, std::string_view doc_type) {
  if (request.query_value("checks") != "1") return plain_record;
  return [doc_type](const service::ExtractionResult& result) {
    return extraction::to_json_with_checks(doc_type, result, sys::local_today());
  };
}

// api_extract_<key>: the service from fresh settings, the request's "file" part, the
// type's operation.
HttpReply api_extract(const Paths& paths, const HttpRequest& request,
                      const extraction::DocumentType& type) {
  try {
    service::AIService ai = _get_ai(paths);
    ai.cancel = request.cancelled;
    const extraction::ExtractOperation operation = type.operation;
    return _handle_api_extract(
        request, [&ai, operation](const std::string& path) { return (ai.*operation)(path); },
        reply_record(request, type.key));
  } catch (const std::exception& error) {
    return json_reply(500, failure(error.what()));
  }
}

// Runs `operation` on the stored copy: 200 with its result, 500 when it raises.
HttpReply run_on_stored(const StoredUpload& stored, const ExtractFunction& operation,
                        const ResultRecord& record = plain_record) {
  try {
    return json_reply(200, record(operation(stored.path().string())));
  } catch (const std::exception& error) {
    return json_reply(500, failure(error.what()));
  }
}

}  // namespace

HttpReply json_reply(int status, const Json& value) {
  return HttpReply{status, to_reply_json(value), "application/json", {}};
}

service::AIService _get_ai(const Paths& paths) {
  return service::AIService(load_settings(paths.settings_path));
}

HttpReply _handle_api_extract(const Paths& paths, const std::optional<FormPart>& file,
                              const ExtractFunction& operation) {
  if (!file || file->filename.empty()) return json_reply(400, failure("Файл не передан"));
  std::optional<StoredUpload> stored;
  try {
    stored.emplace(paths.upload_dir / stored_upload_name(file->filename), file->content);
  } catch (const std::exception& error) {
    return json_reply(500, failure(error.what()));
  }
  return run_on_stored(*stored, operation);
}

Json plain_record(const service::ExtractionResult& result) { return to_json(result); }

HttpReply _handle_api_extract(const HttpRequest& request, const ExtractFunction& operation,
                              const ResultRecord& record) {
  if (!request.upload_error.empty()) {
    return json_reply(500, failure(std::string(request.upload_error)));
  }
  if (request.upload == nullptr) return json_reply(400, failure("Файл не передан"));
  return run_on_stored(*request.upload, operation, record);
}

std::string stored_upload_name(std::string_view client_name) {
  return text::uuid4_hex() + "_" + sanitize_file_name(client_name);
}

ApiServer::ApiServer(Paths paths, ApiServerLimits limits, ApiServiceOptions service)
    : paths_(std::move(paths)),
      server_(std::make_unique<HttpServer>(HttpServerOptions{
          .max_jobs = limits.jobs,
          .max_waiting_jobs = limits.waiting_jobs,
          .max_body_bytes = limits.max_request_bytes,
          .error_reply = server_reply,
          .request_filter = [this, token = service.environment_token](
                                const HttpRequest& r) { return check_api_token(r, paths_, token); },
          .store_upload =
              [this](std::string_view client_name) {
                return std::make_unique<StoredUpload>(paths_.upload_dir /
                                                      stored_upload_name(client_name));
              },
          .drain_time = service.drain_time,
          .access_log =
              service.service ? write_access_log : std::function<void(const HttpAccess&)>(),
      })) {
  if (service.service) {
    server_->get(std::string(kHealthPath), [](const HttpRequest&) { return health_reply(); });
  }
  for (const extraction::DocumentType& type : extraction::document_types()) {
    server_->post("/api/extract_" + std::string(type.key),
                  [this, &type](const HttpRequest& r) { return api_extract(paths_, r, type); });
  }
}

ApiServer::~ApiServer() = default;

int ApiServer::bind(const std::string& host, int port) { return server_->bind(host, port); }

void ApiServer::listen() { server_->listen(); }

void ApiServer::stop() { server_->stop(); }

void run_api_server(const Paths& paths, const std::string& host, int port,
                    const ApiServiceOptions& service) {
  try {
    ApiServer server(paths, {}, service);
    server.bind(host, port);
    server.listen();
  } catch (const std::exception& error) {
    std::cerr << "HTTP API не запущен. " << error.what() << std::endl;
  }
}

}  // namespace docextract::app
