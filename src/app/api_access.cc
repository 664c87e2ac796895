#include "app/api_access.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/openapi.h"
#include "app/readiness.h"
#include "app/reply_json.h"
#include "app/settings_store.h"
#include "service/failure_record.h"
#include "sys/file_io.h"
#include "text/ascii.h"

namespace docextract::app {
namespace {

constexpr std::string_view kBearer = "Bearer";

// The token of an "Authorization: Bearer <token>" value (the scheme in any case), or nothing.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
  if (authorization.size() <= kBearer.size()) return std::nullopt;
  for (std::size_t i = 0; i < kBearer.size(); ++i) {
    if (text::ascii_lower(authorization[i]) != text::ascii_lower(kBearer[i])) return std::nullopt;
  }
  std::string_view rest = authorization.substr(kBearer.size());
  if (rest.front() != ' ') return std::nullopt;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return rest;
}

InboundReply unauthorized_reply() {
  InboundReply reply{401,
                     to_reply_json(service::failure_record(
                         "Нужен токен доступа: передайте его в заголовке «Authorization: Bearer "
                         "<токен>» (его выдаёт администратор программы)")),
                     "application/json",
                     {{"WWW-Authenticate", "Bearer"}},
                     "auth"};
  return reply;
}

}  // namespace

std::string token_from_environment() {
  const char* value = std::getenv(kApiTokenVariable);
  if (value != nullptr && *value != '\0') return value;
  std::string path;
  if (const char* file = std::getenv(kApiTokenFileVariable); file != nullptr && *file != '\0') {
    path = file;
  } else if (const char* folder = std::getenv(kCredentialsDirectoryVariable);
             folder != nullptr && *folder != '\0') {
    const std::filesystem::path credential = std::filesystem::path(folder) / kApiTokenCredential;
    std::error_code ignored;
    if (!std::filesystem::exists(credential, ignored)) return "";
    path = credential.string();
  } else {
    return "";
  }
  // Never waits on the file: a pipe or a device named by mistake must not hold the start.
  const sys::SmallFile file = sys::read_small_regular_file(path, kMaxTokenFileBytes);
  const std::string named = "файл токена доступа «" + path + "»";
  switch (file.status) {
    case sys::SmallFileStatus::kRead:
      break;
    case sys::SmallFileStatus::kMissing:
      throw std::runtime_error(named + " не найден: проверьте путь");
    case sys::SmallFileStatus::kNotRegular:
      throw std::runtime_error(named + " не является обычным файлом");
    case sys::SmallFileStatus::kTooLarge:
      throw std::runtime_error(named + " больше " + std::to_string(kMaxTokenFileBytes / 1024) +
                               " КБ");
    case sys::SmallFileStatus::kUnreadable:
      throw std::runtime_error("не удалось прочитать " + named + ": " +
                               sys::error_text(file.error));
  }
  const std::optional<std::string> token = file.bytes;
  // An empty file is a mistake, never "no token": the API would be open.
  if (token->find_first_not_of(" \t\r\n") == std::string::npos) {
    throw std::runtime_error("файл токена доступа «" + path +
                             "» пуст: запишите в него токен или уберите его из настроек службы");
  }
  return *token;
}

bool accepted_token(std::string_view given, std::string_view accepted) {
  bool found = false;
  while (!accepted.empty()) {
    const std::size_t end = accepted.find('\n');
    std::string_view line = accepted.substr(0, end);
    accepted.remove_prefix(end == std::string_view::npos ? accepted.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    // Every line is compared, found or not: the time does not tell which one matched.
    if (!line.empty() && text::same_secret(given, line)) found = true;
  }
  return found;
}

InboundReply settings_unusable_reply(const SettingsFile& file) {
  return settings_unusable_reply(file.problem);
}

InboundReply settings_unusable_reply(std::string_view problem) {
  InboundReply reply{
      503,
      to_reply_json(service::failure_record(kSettingsUnusablePrefix + std::string(problem))),
      "application/json",
      {{"Retry-After", std::to_string(kRetryAfterSeconds)}},
      "settings"};
  return reply;
}

std::optional<InboundReply> check_api_token(const InboundRequest& request, const Paths& paths,
                                            std::string_view environment_token) {
  // Probes carry no token; nor does a client that reads the API's description to learn how to
  // call it (it holds nothing that the repository's docs/openapi.json does not).
  if (request.method == "OPTIONS" || request.path == kHealthPath || request.path == kReadyPath ||
      request.path == kOpenApiPath) {
    return std::nullopt;
  }
  std::string expected;
  if (environment_token.empty()) {
    // A file that may hold the token but cannot be read lets nobody in: refused, never served
    // as if no token were asked for.
    const std::shared_ptr<const SettingsFile> file = read_settings_file(paths.settings_path);
    if (file->state == SettingsFile::State::kUnusable) return settings_unusable_reply(*file);
    expected = api_token_of(*file);
  }
  const std::string_view wanted = environment_token.empty() ? expected : environment_token;
  if (wanted.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  const std::optional<std::string_view> given =
      bearer_token(request.header("Authorization").value_or(""));
  if (given && accepted_token(*given, wanted)) return std::nullopt;
  return unauthorized_reply();
}

InboundReply health_reply() {
  return InboundReply{200, to_reply_json(Json{{"status", "ok"}}), "application/json", {}};
}

}  // namespace docextract::app
