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

// The kind of a failure where no usable HTTP reply came. An address that cannot be used
// counts as one that cannot be found.
service::FailureKind failure_kind_of(const HttpError& error);

// The kind of a caught exception: HttpError, ProviderError, a reply that is not the JSON
// needed (ReplyError); anything else is FailureKind::other.
service::FailureKind failure_kind_of(const std::exception& error);

}  // namespace docextract::llm
