#include "llm/gigachat_client.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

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
std::string describe_reply(const HttpResponse& response) {
  std::string detail = service_error_message(response.body);
  std::string text = "HTTP " + std::to_string(response.status);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// Sends one request; a reply with an error status or an unreadable body throws with `action`
// ("запрос токена доступа", ...) named in the message.
nlohmann::json send_and_parse(const HttpRequest& request, const std::string& action) {
  HttpResponse response;
  try {
    response = http_send(request);
  } catch (const HttpError& error) {
    throw HttpError("GigaChat: " + std::string(error.what()), error.kind());
  }
  if (!is_success(response.status)) {
    fail("служба отклонила " + action + " (" + describe_reply(response) + ")",
         service::failure_kind_for_status(response.status));
  }
  try {
    return parse_reply_json(response.body);
  } catch (const ReplyError& error) {
    fail("непригодный ответ на " + action + ": " + error.what(), service::FailureKind::no_json);
  }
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
                               std::stop_token stop)
    : options_(options), stop_(std::move(stop)) {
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
  std::string missing_ca;
  if (options_.extra_ca_file.empty()) {
    std::string installed = default_gigachat_ca_file();
    std::error_code error;
    if (!installed.empty() && std::filesystem::is_regular_file(installed, error)) {
      options_.extra_ca_file = installed;
    } else {
      missing_ca = installed.empty() ? "certs/russian_trusted_root_ca.pem" : installed;
    }
  }

  HttpRequest request;
  request.url = options_.oauth_url;
  request.headers = {{"Authorization", "Basic " + authorization_key},
                     {"RqUID", text::uuid4_string()},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "scope=" + percent_encode(scope);
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.total_timeout_ms = kTokenTimeoutMs;
  request.extra_ca_file = options_.extra_ca_file;
  request.stop = stop_;

  const std::string action = "запрос токена доступа";
  nlohmann::json reply;
  try {
    reply = send_and_parse(request, action);
  } catch (const HttpError& error) {
    if (missing_ca.empty() || error.kind() != HttpError::Kind::tls) throw;
    throw HttpError(std::string(error.what()) + " (не найден сертификат Russian Trusted Root CA: " +
                        missing_ca + "; проверка шла только по системному хранилищу сертификатов)",
                    error.kind());
  }
  token_ = required_text(reply, "access_token", action);
  if (!is_header_safe(token_)) fail("служба выдала непригодный токен доступа");
}

std::string GigaChatClient::upload_file(BodySource& document, const std::string& file_name) const {
  HttpRequest request;
  request.url = options_.api_base + "/files";
  request.headers = {{"Authorization", "Bearer " + token_}, {"Accept", "application/json"}};
  request.form.push_back(
      FormPart{"file", "", file_name, gigachat_content_type(file_name), &document});
  request.form.push_back(FormPart{"purpose", "general", "", ""});
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.total_timeout_ms = kUploadTimeoutMs;
  request.extra_ca_file = options_.extra_ca_file;
  request.stop = stop_;

  return required_text(send_and_parse(request, "загрузку файла"), "id", "загрузку файла");
}

std::optional<std::string> GigaChatClient::chat(
    const std::string& model, const std::string& prompt,
    const std::optional<std::string>& attachment_id) const {
  Json message = {{"role", "user"}, {"content", prompt}};
  if (attachment_id) message["attachments"] = Json::array({*attachment_id});
  Json payload = {{"model", model}, {"messages", Json::array({std::move(message)})}};

  HttpRequest request;
  request.url = options_.api_base + "/chat/completions";
  request.headers = {{"Authorization", "Bearer " + token_},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/json"}};
  request.body = dump_lenient(payload);
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.total_timeout_ms = kChatTimeoutMs;
  request.extra_ca_file = options_.extra_ca_file;
  request.stop = stop_;

  try {
    return first_choice_content(send_and_parse(request, "запрос к модели"));
  } catch (const ReplyError& error) {
    fail(error.what(), service::FailureKind::no_json);
  }
}

// Not tied to the stop token: the uploaded document must not stay at the service, and the
// request has a short time limit of its own. Sent as the service's own clients send it: a
// POST with an empty JSON object.
bool GigaChatClient::delete_file(const std::string& file_id) const noexcept {
  try {
    HttpRequest request;
    request.url = options_.api_base + "/files/" + percent_encode(file_id) + "/delete";
    request.headers = {{"Authorization", "Bearer " + token_},
                       {"Accept", "application/json"},
                       {"Content-Type", "application/json"}};
    request.body = "{}";
    request.connect_timeout_ms = kConnectTimeoutMs;
    request.total_timeout_ms = kDeleteTimeoutMs;
    request.extra_ca_file = options_.extra_ca_file;
    for (int attempt = 0;; ++attempt) {
      HttpResponse response;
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
