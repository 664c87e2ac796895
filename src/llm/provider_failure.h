// Failures of the providers with their kind attached (service::FailureKind), so that the
// window can tell what failed. A provider throws ProviderError where it knows the kind; the
// adapter boundary (guard_adapter) reads the kind of whatever was thrown.
//
//   if (!is_success(response.status))
//     throw ProviderError(message, service::failure_kind_for_status(response.status));
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "llm/http_client.h"
#include "service/failure_kind.h"

namespace docextract::llm {

class ProviderError : public std::runtime_error {
 public:
  ProviderError(const std::string& message, service::FailureKind kind)
      : std::runtime_error(message), kind_(kind) {}
  service::FailureKind kind() const { return kind_; }

 private:
  service::FailureKind kind_;
};

// The kind of an error reply: FailureKind::context when its body says the request did not fit
// the model's context (reports_context_overflow), otherwise the kind of its status.
service::FailureKind failure_kind_of_reply(long status, std::string_view body);

// The user's message for an error reply from a model service at `shown_url`, `said` being the
// service's own words (service_error_message). Words in another language than Russian get a
// Russian sentence first that says what happened, by `kind`:
//   "Сервис модели отклонил запрос (ошибка 400 от https://host/v1/chat/completions): Invalid…"
// Russian words, or none, keep the plain form: "Ошибка 400 от https://host/v1/…: Неверный…".
std::string service_failure_text(long status, service::FailureKind kind,
                                 const std::string& shown_url, const std::string& said);

// The kind of a failure where no usable HTTP reply came. An address that cannot be used
// counts as one that cannot be found.
service::FailureKind failure_kind_of(const HttpError& error);

// The kind of a caught exception: HttpError, ProviderError, a reply that is not the JSON
// needed (ReplyError); anything else is FailureKind::other.
service::FailureKind failure_kind_of(const std::exception& error);

}  // namespace docextract::llm
