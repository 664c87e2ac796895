#include "llm/provider_failure.h"

#include "llm/provider_reply.h"

namespace docextract::llm {

using service::FailureKind;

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
