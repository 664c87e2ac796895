#include "llm/gigachat_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "llm/answer_format.h"
#include "llm/gigachat_tokens.h"
#include "llm/http_client.h"
#include "llm/provider_failure.h"
#include "llm/provider_reply.h"
#include "sys/user_dirs.h"
#include "text/json.h"
#include "text/random_id.h"

namespace docextract::llm {
namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kTokenTimeoutMs = 60'000;
constexpr long kUploadTimeoutMs = 300'000;
constexpr long kChatTimeoutMs = 600'000;
constexpr long kDeleteTimeoutMs = 30'000;
// Further attempts at a deletion that failed on the way (no reply came).
constexpr int kDeleteRetries = 1;

[[noreturn]] void fail(const std::string& message,
                       service::FailureKind kind = service::FailureKind::other) {
  throw ProviderError("GigaChat: " + message, kind);
}

bool is_success(long status) { return status >= 200 && status < 300; }

// A header value must not be able to end the header and start another one.
bool is_header_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Percent-encodes everything but the unreserved characters (a form value, one path segment).
std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// "HTTP <status>" followed by the service's own explanation: the `message` member of a JSON
// error reply ({"status": 401, "message": "..."}), otherwise the body as text.
std::string describe_reply(const OutboundResponse& response) {
  std::string detail = service_error_message(response.body);
  std::string text = "HTTP " + std::to_string(response.status);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// Sends one request; no reply at all throws HttpError naming the service.
OutboundResponse send(const OutboundRequest& request) {
  try {
    return http_send(request);
  } catch (const HttpError& error) {
    throw HttpError("GigaChat: " + std::string(error.what()), error.kind());
  }
}

// The body of a successful reply as JSON; an error status or an unreadable body throws with
// `action` ("запрос токена доступа", ...) named in the message.
nlohmann::json parse_success(const OutboundResponse& response, const std::string& action) {
  if (!is_success(response.status)) {
    throw GigaChatRefusal(
        "GigaChat: служба отклонила " + action + " (" + describe_reply(response) + ")",
        failure_kind_of_reply(response.status, response.body), response.status,
        service_error_message(response.body));
  }
  try {
    return parse_reply_json(response.body);
  } catch (const ReplyError& error) {
    fail("непригодный ответ на " + action + ": " + error.what(), service::FailureKind::no_json);
  }
}

// The arguments of the function call in the first choice's message, as JSON text with their
// members in the order of `parameters` (the service's reply is read without its order);
// nothing when the message holds no call with arguments.
std::optional<std::string> function_call_arguments(const nlohmann::json& reply,
                                                   const Json& parameters) {
  const nlohmann::json& message = reply.at("choices").at(0).at("message");
  auto call = message.find("function_call");
  if (call == message.end() || !call->is_object()) return std::nullopt;
  auto arguments = call->find("arguments");
  if (arguments == call->end() || arguments->is_null()) return std::nullopt;
  if (arguments->is_string()) return arguments->get<std::string>();
  return dump_lenient(in_schema_order(*arguments, parameters));
}

// Sets (or replaces) the request's bearer token.
void set_bearer(OutboundRequest& request, const std::string& token) {
  std::erase_if(request.headers,
                [](const auto& header) { return header.first == "Authorization"; });
  request.headers.emplace_back("Authorization", "Bearer " + token);
}

// When a token expires: the reply's expires_at (milliseconds since 1970, bounded to about 139
// years so that it fits the clock in nanoseconds), or, when it names none, kGigaChatTokenLife
// from now.
GigaChatTokens::Clock::time_point expiry_of(const nlohmann::json& reply) {
  const auto now = GigaChatTokens::Clock::now();
  auto it = reply.is_object() ? reply.find("expires_at") : reply.end();
  if (reply.is_object() && it != reply.end() && it->is_number_integer()) {
    const std::int64_t millis = it->get<std::int64_t>();
    const auto at = GigaChatTokens::Clock::time_point(
        std::chrono::duration_cast<GigaChatTokens::Clock::duration>(
            std::chrono::milliseconds(std::clamp<std::int64_t>(millis, 0, std::int64_t{1} << 42))));
    return std::min(at, now + kGigaChatTokenLife);
  }
  return now + kGigaChatTokenLife;
}

// A non-empty text member of a reply object; throws naming the member when there is none.
std::string required_text(const nlohmann::json& reply, const char* key, const std::string& action) {
  if (reply.is_object()) {
    auto it = reply.find(key);
    if (it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  fail("в ответе на " + action + " нет поля " + key, service::FailureKind::no_json);
}

}  // namespace

std::string default_gigachat_ca_file() {
  try {
    return (sys::program_data_dir() / "certs" / "russian_trusted_root_ca.pem").string();
  } catch (const std::filesystem::filesystem_error&) {
    return "";
  }
}

std::string gigachat_content_type(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"rtf", "application/rtf"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"epub", "application/epub+zip"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"webp", "image/webp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
  };
  std::string_view name = file_name.substr(file_name.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot != 0 && dot + 1 < name.size()) {
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [known, type] : kTypes) {
      if (extension == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

GigaChatClient::GigaChatClient(const service::GigaChatOptions& options,
                               const std::string& authorization_key, const std::string& scope,
                               std::stop_token stop, Deadline deadline, Token token)
    : options_(options),
      stop_(std::move(stop)),
      deadline_(deadline),
      authorization_key_(authorization_key),
      scope_(scope) {
  if (authorization_key.empty()) {
    fail("не задан ключ авторизации (ai_api_key)", service::FailureKind::auth);
  }
  if (!is_header_safe(authorization_key)) {
    fail("ключ авторизации содержит недопустимые символы (переводы строк или управляющие)",
         service::FailureKind::auth);
  }
  if (!is_header_safe(scope))
    fail("область доступа (gigachat_scope) содержит недопустимые символы");

  // Without the certificate beside the program, the system store alone decides.
  if (options_.extra_ca_file.empty()) {
    std::string installed = default_gigachat_ca_file();
    std::error_code error;
    if (!installed.empty() && std::filesystem::is_regular_file(installed, error)) {
      options_.extra_ca_file = installed;
    } else {
      missing_ca_ = installed.empty() ? "certs/russian_trusted_root_ca.pem" : installed;
    }
  }
  token_entry_ = gigachat_token_entry(options_.oauth_url, authorization_key_, scope_);
  std::optional<std::string> kept;
  if (token == Token::kKeptOrNew) kept = gigachat_tokens().find(token_entry_);
  if (kept) {
    token_ = std::move(*kept);
  } else {
    request_token();
  }
}

void GigaChatClient::request_token() {
  OutboundRequest request;
  request.url = options_.oauth_url;
  request.headers = {{"Authorization", "Basic " + authorization_key_},
                     {"RqUID", text::uuid4_string()},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "scope=" + percent_encode(scope_);
  request.connect_timeout_ms = millis_before(deadline_, kConnectTimeoutMs);
  request.total_timeout_ms = millis_before(deadline_, kTokenTimeoutMs);
  request.extra_ca_file = options_.extra_ca_file;
  request.stop = stop_;

  const std::string action = "запрос токена доступа";
  nlohmann::json reply;
  try {
    reply = parse_success(send(request), action);
  } catch (const HttpError& error) {
    if (missing_ca_.empty() || error.kind() != HttpError::Kind::tls) throw;
    throw HttpError(std::string(error.what()) + " (не найден сертификат Russian Trusted Root CA: " +
                        missing_ca_ + "; проверка шла только по системному хранилищу сертификатов)",
                    error.kind());
  }
  std::string token = required_text(reply, "access_token", action);
  if (!is_header_safe(token)) fail("служба выдала непригодный токен доступа");
  token_ = std::move(token);
  gigachat_tokens().store(token_entry_, token_, expiry_of(reply));
}

nlohmann::json GigaChatClient::send_authorised(OutboundRequest& request, long limit_ms,
                                               const std::string& action) {
  for (int attempt = 0;; ++attempt) {
    set_bearer(request, token_);
    request.connect_timeout_ms = millis_before(deadline_, kConnectTimeoutMs);
    request.total_timeout_ms = millis_before(deadline_, limit_ms);
    OutboundResponse response = send(request);
    if (response.status == 401 && attempt == 0) {
      // The token expired or was revoked before its time: a new one, and the call once more.
      gigachat_tokens().forget(token_entry_, token_);
      request_token();
      continue;
    }
    return parse_success(response, action);
  }
}

std::string GigaChatClient::upload_file(BodySource& document, const std::string& file_name) {
  OutboundRequest request;
  request.url = options_.api_base + "/files";
  request.headers = {{"Accept", "application/json"}};
  request.form.push_back(
      FormPart{"file", "", file_name, gigachat_content_type(file_name), &document});
  request.form.push_back(FormPart{"purpose", "general", "", ""});
  request.extra_ca_file = options_.extra_ca_file;
  request.stop = stop_;

  return required_text(send_authorised(request, kUploadTimeoutMs, "загрузку файла"), "id",
                       "загрузку файла");
}

std::optional<std::string> GigaChatClient::chat(const std::string& model, Json messages,
                                                const Json* function) {
  Json payload = {{"model", model}, {"messages", std::move(messages)}};
  if (function != nullptr) {
    payload["functions"] = Json::array({*function});
    payload["function_call"] = Json{{"name", function->at("name")}};
  }

  OutboundRequest request;
  request.url = options_.api_base + "/chat/completions";
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = dump_lenient(payload);
  request.extra_ca_file = options_.extra_ca_file;
  request.stop = stop_;

  const nlohmann::json reply = send_authorised(request, kChatTimeoutMs, "запрос к модели");
  try {
    std::optional<std::string> content = first_choice_content(reply);
    if (function == nullptr) return content;
    if (std::optional<std::string> arguments =
            function_call_arguments(reply, function->at("parameters"))) {
      return arguments;
    }
    return content;
  } catch (const ReplyError& error) {
    fail(error.what(), service::FailureKind::no_json);
  } catch (const UnfinishedAnswerError& error) {
    fail(error.what());
  }
}

// Not tied to the stop token: the uploaded document must not stay at the service, and the
// request has a short time limit of its own. Sent as the service's own clients send it: a
// POST with an empty JSON object.
bool GigaChatClient::delete_file(const std::string& file_id) const noexcept {
  try {
    OutboundRequest request;
    request.url = options_.api_base + "/files/" + percent_encode(file_id) + "/delete";
    request.headers = {{"Authorization", "Bearer " + token_},
                       {"Accept", "application/json"},
                       {"Content-Type", "application/json"}};
    request.body = "{}";
    request.connect_timeout_ms = kConnectTimeoutMs;
    request.total_timeout_ms = kDeleteTimeoutMs;
    request.extra_ca_file = options_.extra_ca_file;
    for (int attempt = 0;; ++attempt) {
      OutboundResponse response;
      try {
        response = http_send(request);
      } catch (const HttpError& error) {
        if (attempt < kDeleteRetries && error.transient()) continue;
        return false;
      }
      if (!is_success(response.status)) return false;
      const nlohmann::json reply = parse_reply_json(response.body);
      auto deleted = reply.is_object() ? reply.find("deleted") : reply.end();
      return reply.is_object() && deleted != reply.end() && *deleted == true;
    }
  } catch (...) {
    return false;
  }
}

std::string GigaChatUpload::remove() noexcept {
  if (removed_) return "";
  removed_ = true;
  if (client_.delete_file(id_)) return "";
  try {
    std::string warning = undeleted_file_warning(id_);
    std::cerr << warning << std::endl;
    return warning;
  } catch (...) {
    return "";
  }
}

std::string undeleted_file_warning(const std::string& file_id) {
  return "Предупреждение: GigaChat не удалил загруженный файл " + file_id +
         "; удалите его вручную в личном кабинете GigaChat";
}

}  // namespace docextract::llm
