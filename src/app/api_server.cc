#include "app/api_server.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "app/file_name_sanitizer.h"
#include "app/metrics.h"
#include "app/openapi.h"
#include "app/readiness.h"
#include "app/reply_json.h"
#include "app/settings_store.h"
#include "app/stored_upload.h"
#include "extraction/checks.h"
#include "extraction/document_types.h"
#include "intake/extension.h"
#include "intake/worker_pool.h"
#include "service/failure_record.h"
#include "service/server_busy.h"
#include "sys/file_io.h"
#include "sys/local_date.h"
#include "sys/open_files.h"
#include "text/random_id.h"

namespace docextract::app {
namespace {

constexpr const char* kOutOfDescriptorsMessage =
    "Сервер исчерпал открытые файлы (слишком много соединений): повторите запрос позже";

// Bodies of the replies that the server makes itself.
InboundReply server_reply(int status) {
  switch (status) {
    // The server refuses a body it cannot read as a form (none at all, a broken multipart):
    // for this API that is a request without the file.
    case 400:
      return json_reply(status, service::failure_record("Файл не передан"));
    case 404:
      return json_reply(status, service::failure_record("Адрес не найден"));
    case 405:
      return json_reply(status, service::failure_record("Метод не разрешён: используйте POST"));
    case 413:
      return json_reply(status, service::failure_record(
                                    "Файл слишком большой: допускается не более " +
                                    std::to_string(kMaxRequestBytes / (1024 * 1024)) + " МБ"));
    case 431:
      return json_reply(status, service::failure_record(
                                    "Заголовки запроса слишком велики: допускается не более " +
                                    std::to_string(kMaxHeaderBytes / 1024) + " КБ"));
    case 503:
      return json_reply(status, service::failure_record(
                                    "Сервер занят другими запросами: повторите запрос через " +
                                    std::to_string(kRetryAfterSeconds) + " с"));
    case 500:
      return json_reply(status, service::failure_record("Внутренняя ошибка сервера"));
    default:
      return json_reply(status, service::failure_record("Ошибка HTTP " + std::to_string(status)));
  }
}

// The program lacks something for the moment (memory for documents, open files): 503 with
// Retry-After, so that a client or a load balancer sends the request again.
InboundReply busy_reply(const service::ServerBusy& busy) {
  InboundReply reply = json_reply(503, service::failure_record(busy.what()));
  reply.failure_kind = "busy";
  reply.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
  return reply;
}

// With "?checks=1" a successful reply also carries the field checks of its data ("checks",
// extraction/checks.h); with "?pages=N" the pages read ("pages"); without them the reply is the
// result alone, as it always was.
ResultRecord reply_record(const InboundRequest& request, std::string_view doc_type,
                          bool pages_asked) {
  const bool checks = request.query_value("checks") == "1";
  if (!checks && !pages_asked) return plain_record;
  return [doc_type, checks, pages_asked](const service::ExtractionResult& result) {
    Json record = checks ? extraction::to_json_with_checks(doc_type, result, sys::local_today())
                         : to_json(result);
    return pages_asked ? service::with_pages(std::move(record), result) : record;
  };
}

// The pages "?pages=N" asks for; nothing without the parameter. A value that is not a whole
// number from 1 to kMaxPages throws std::invalid_argument with the Russian message.
std::optional<int> pages_asked(const InboundRequest& request) {
  const std::optional<std::string_view> text = request.query_value("pages");
  if (!text) return std::nullopt;
  const std::optional<int> pages = service::parse_page_count(*text);
  if (!pages) {
    throw std::invalid_argument("Параметр pages должен быть целым числом от 1 до " +
                                std::to_string(service::kMaxPages) +
                                ": столько страниц документа прочитать");
  }
  return pages;
}

// api_extract_<key>: the service from fresh settings, the request's "file" part, the
// type's operation.
InboundReply api_extract(const Paths& paths, const InboundRequest& request,
                         const extraction::DocumentType& type, bool service_mode,
                         const SettingsEnvironment& environment,
                         const service::ServiceEvents* events) {
  std::optional<int> pages;
  try {
    pages = pages_asked(request);
  } catch (const std::invalid_argument& error) {
    return json_reply(400, service::failure_record(error.what()));
  }
  try {
    // Every descriptor the request needs later (worker, provider, keyring) is there now, or
    // it is refused as busy instead of failing half-way (GLib aborts without them).
    if (!sys::descriptors_available(static_cast<int>(kDescriptorsPerRequest) + 2)) {
      throw service::ServerBusy(kOutOfDescriptorsMessage);
    }
    // A service never guesses: settings it cannot read fail the request instead of sending
    // the document to the default provider. Nor does a variable that cannot be used leave
    // the file's value (or the default) in its place.
    if (!environment.problem.empty()) return settings_unusable_reply(environment.problem);
    // The one reading of the settings that this request uses; its stamp is taken first, so
    // that a change made meanwhile gives the next request a new one.
    const std::string stamp = sys::file_stamp(paths.settings_path.string());
    const std::shared_ptr<const SettingsFile> file = read_settings_file(paths.settings_path);
    if (service_mode && file->state == SettingsFile::State::kUnusable) {
      return settings_unusable_reply(*file);
    }
    service::AIService ai(settings_with_key(*file, stamp, CredentialStore(), environment));
    ai.cancel = request.cancelled;
    ai.client = std::string(request.client_address);
    ai.events = events;
    if (pages) ai.max_pages = *pages;
    const extraction::ExtractOperation operation = type.operation;
    return _handle_api_extract(
        request, [&ai, operation](const std::string& path) { return (ai.*operation)(path); },
        reply_record(request, type.key, pages.has_value()));
  } catch (const service::ServerBusy& busy) {
    return busy_reply(busy);
  } catch (const std::exception& error) {
    return json_reply(500, service::failure_record(error.what()));
  }
}

// The API's reply to an extraction's outcome: 200 with the result (a provider's failure
// included, as `success: false`), 503 with Retry-After when there was no room for the
// document, 500 with the reason otherwise.
InboundReply reply_to(const ExtractionOutcome& outcome, const ResultRecord& record) {
  switch (outcome.stop) {
    case ExtractionOutcome::Stop::none: {
      InboundReply reply = json_reply(200, record(outcome.result));
      if (!outcome.result.success) {
        reply.failure_kind = service::failure_kind_name(outcome.result.kind);
      }
      return reply;
    }
    case ExtractionOutcome::Stop::busy:
      return busy_reply(service::ServerBusy(outcome.error));
    case ExtractionOutcome::Stop::document: {
      InboundReply reply = json_reply(500, service::failure_record(outcome.error));
      reply.failure_kind = service::failure_kind_name(service::FailureKind::document);
      return reply;
    }
    case ExtractionOutcome::Stop::other:
      break;
  }
  return json_reply(500, service::failure_record(outcome.error));
}

InboundReply run_on_stored(const StoredUpload& stored, const ExtractFunction& operation,
                           const ResultRecord& record = plain_record) {
  return reply_to(extract_stored(operation, stored.path()), record);
}

}  // namespace

InboundReply json_reply(int status, const Json& value) {
  return InboundReply{status, to_reply_json(value), "application/json", {}};
}

service::AIService _get_ai(const Paths& paths) {
  return service::AIService(load_settings(paths.settings_path));
}

InboundReply _handle_api_extract(const Paths& paths, const std::optional<FormPart>& file,
                                 const ExtractFunction& operation) {
  if (!file || file->filename.empty())
    return json_reply(400, service::failure_record("Файл не передан"));
  std::optional<StoredUpload> stored;
  try {
    stored.emplace(paths.upload_dir / stored_upload_name(file->filename), file->content);
  } catch (const std::exception& error) {
    return json_reply(500, service::failure_record(error.what()));
  }
  return run_on_stored(*stored, operation);
}

Json plain_record(const service::ExtractionResult& result) { return to_json(result); }

InboundReply _handle_api_extract(const InboundRequest& request, const ExtractFunction& operation,
                                 const ResultRecord& record) {
  if (request.upload_busy)
    return busy_reply(service::ServerBusy(std::string(request.upload_error)));
  if (!request.upload_error.empty()) {
    return json_reply(500, service::failure_record(std::string(request.upload_error)));
  }
  if (request.upload == nullptr) return json_reply(400, service::failure_record("Файл не передан"));
  return run_on_stored(*request.upload, operation, record);
}

std::string stored_upload_name(std::string_view client_name) {
  std::string name = sanitize_file_name(client_name);
  // The file system takes names of at most kMaxStoredNameBytes: a longer client name loses the
  // end of its stem, never its extension, which decides how the document is read.
  constexpr size_t kRoom = kMaxStoredNameBytes - kStoredNamePrefixBytes;
  if (name.size() > kRoom) {
    const std::string extension = intake::file_extension(name);
    name = extension.size() < kRoom ? name.substr(0, kRoom - extension.size()) + extension
                                    : name.substr(0, kRoom);
  }
  return text::uuid4_hex() + "_" + name;
}

ApiServerLimits limits_for_open_files(uint64_t open_files, ApiServerLimits wanted) {
  constexpr uint64_t kLeast = 16;  // a process with fewer left serves one request at a time
  const uint64_t left =
      open_files > kReservedDescriptors + kLeast ? open_files - kReservedDescriptors : kLeast;
  const uint64_t jobs = std::max<uint64_t>(1, left / (2 * (1 + kDescriptorsPerRequest)));
  ApiServerLimits limits = wanted;
  limits.jobs = std::min<uint64_t>(wanted.jobs, jobs);
  limits.connections =
      std::min<uint64_t>(wanted.connections, left - limits.jobs * kDescriptorsPerRequest);
  limits.connections_per_address = std::min(wanted.connections_per_address, limits.connections);
  return limits;
}

ApiServer::ApiServer(Paths paths, ApiServerLimits limits, ApiServiceOptions service)
    : paths_(std::move(paths)),
      metrics_(service.service ? std::make_unique<Metrics>() : nullptr),
      server_(std::make_unique<HttpServer>(HttpServerOptions{
          .max_jobs = limits.jobs,
          .max_waiting_jobs = limits.waiting_jobs,
          .max_body_bytes = limits.max_request_bytes,
          .error_reply = server_reply,
          .malformed_reply =
              [](const std::string& fault) {
                return json_reply(
                    400, service::failure_record("Запрос оформлен неверно (" + fault +
                                                 "): отправьте его заново обычным HTTP-клиентом"));
              },
          .request_filter =
              [this, token = service.environment_token](const InboundRequest& r) {
                return check_api_token(r, paths_, token);
              },
          .store_upload =
              [this](std::string_view client_name) {
                return std::make_unique<StoredUpload>(paths_.upload_dir /
                                                      stored_upload_name(client_name));
              },
          .max_connections = limits.connections,
          .max_connections_per_address = limits.connections_per_address,
          .trusted_proxies = service.trusted_proxies,
          .drain_time = service.drain_time,
          .stopping_reply =
              [] {
                InboundReply reply = json_reply(
                    503, service::failure_record("Сервер останавливается, повторите запрос"));
                reply.failure_kind = "stopping";
                return reply;
              },
          .access_log = service.service
                            ? std::function<void(const HttpAccess&)>(
                                  [this, format = service.log_format](const HttpAccess& a) {
                                    write_access_log(a, format);
                                    metrics_->count_request(a);
                                  })
                            : std::function<void(const HttpAccess&)>(),
      })) {
  if (service.service) {
    server_->get(std::string(kHealthPath), [](const InboundRequest&) { return health_reply(); });
    server_->get(std::string(kReadyPath),
                 [this, environment = service.settings_environment](const InboundRequest&) {
                   return readiness_reply(paths_, environment);
                 });
    // Answered also while every handler is busy: that is when it is needed most.
    server_->get_immediate(std::string(kMetricsPath), [this](const InboundRequest&) {
      return metrics_reply(metrics_->exposition(server_->load(), intake::document_workers_usage()));
    });
  }
  // The API's description, made once: the same bytes on every call, no job taken.
  server_->get_immediate(std::string(kOpenApiPath), [body = openapi_text()](const InboundRequest&) {
    return InboundReply{200, body, "application/json", {}};
  });
  const service::ServiceEvents* events = metrics_ ? &metrics_->service_events() : nullptr;
  for (const extraction::DocumentType& type : extraction::document_types()) {
    server_->post("/api/extract_" + std::string(type.key),
                  [this, &type, strict = service.service,
                   environment = service.settings_environment, events](const InboundRequest& r) {
                    return api_extract(paths_, r, type, strict, environment, events);
                  });
  }
}

ApiServer::~ApiServer() = default;

int ApiServer::bind(const std::string& host, int port) { return server_->bind(host, port); }

void ApiServer::listen() { server_->listen(); }

void ApiServer::stop() { server_->stop(); }

void run_api_server(const Paths& paths, const std::string& host, int port,
                    const ApiServiceOptions& service) {
  try {
    ApiServer server(paths, limits_for_open_files(sys::open_file_limit()), service);
    server.bind(host, port);
    server.listen();
  } catch (const std::exception& error) {
    std::cerr << "HTTP API не запущен. " << error.what() << std::endl;
  }
}

}  // namespace docextract::app
