#include "llm/provider_failure.h"

#include "llm/provider_reply.h"
#include "text/unicode.h"

namespace docextract::llm {

using service::FailureKind;

namespace {

// Whether `text` holds a Cyrillic letter (U+0400 to U+04FF): then it is taken as Russian.
bool has_cyrillic(std::string_view text) {
  for (char32_t c : text::to_u32(text)) {
    if (c >= 0x0400 && c <= 0x04FF) return true;
  }
  return false;
}

// What happened, in the program's words, for a service's message in another language.
const char* lead_sentence(FailureKind kind) {
  switch (kind) {
    case FailureKind::context:
      return "Документ не поместился в контекст модели";
    case FailureKind::auth:
      return "Сервис модели отказал в доступе";
    case FailureKind::not_found:
      return "Сервис модели не нашёл адрес или модель";
    case FailureKind::too_large:
      return "Сервис модели отклонил запрос как слишком большой";
    case FailureKind::rate_limit:
      return "Сервис модели ограничил число запросов";
    case FailureKind::server:
      return "Сервис модели сообщил о внутренней ошибке";
    default:
      return "Сервис модели отклонил запрос";
  }
}

}  // namespace

FailureKind failure_kind_of_reply(long status, std::string_view body) {
  if (reports_context_overflow(body)) return FailureKind::context;
  return service::failure_kind_for_status(status);
}

std::string service_failure_text(long status, FailureKind kind, const std::string& shown_url,
                                 const std::string& said) {
  const std::string where = std::to_string(status) + " от " + shown_url;
  if (said.empty()) return "Ошибка " + where;
  if (has_cyrillic(said)) return "Ошибка " + where + ": " + said;
  return std::string(lead_sentence(kind)) + " (ошибка " + where + "): " + said;
}

FailureKind failure_kind_of(const HttpError& error) {
  switch (error.kind()) {
    case HttpError::Kind::connect:
      return FailureKind::connect;
    case HttpError::Kind::resolve:
    case HttpError::Kind::bad_request:
      return FailureKind::resolve;
    case HttpError::Kind::timeout:
      return FailureKind::timeout;
    case HttpError::Kind::tls:
      return FailureKind::tls;
    case HttpError::Kind::cancelled:
    case HttpError::Kind::other:
      break;
  }
  return FailureKind::other;
}

FailureKind failure_kind_of(const std::exception& error) {
  if (const auto* http = dynamic_cast<const HttpError*>(&error)) return failure_kind_of(*http);
  if (const auto* provider = dynamic_cast<const ProviderError*>(&error)) return provider->kind();
  if (dynamic_cast<const ReplyError*>(&error) != nullptr) return FailureKind::no_json;
  return FailureKind::other;
}

}  // namespace docextract::llm
