// What kind of failure ended a request, so that the window can name the next step from what
// failed instead of from words in the message. The names are what the window receives.
#pragma once

#include <string_view>

namespace docextract::service {

enum class FailureKind {
  other,       // none of the below
  connect,     // connection refused or the server unreachable
  resolve,     // the server's name not resolved (or an address that cannot be used)
  timeout,     // no answer within the time limit
  tls,         // the secure connection could not be set up
  auth,        // HTTP 401 or 403: the key is missing or refused
  not_found,   // HTTP 404
  too_large,   // HTTP 413
  rate_limit,  // HTTP 429
  server,      // HTTP 5xx
  http,        // any other error status
  no_json,     // a reply without the JSON that was needed
  context,     // an error reply saying the request did not fit the model's context
  keyring,     // the password store unavailable
  document,    // the document could not be read
};

// "connect", "rate_limit", ...: the name the window receives in a failure record's "kind".
constexpr std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::connect:
      return "connect";
    case FailureKind::resolve:
      return "resolve";
    case FailureKind::timeout:
      return "timeout";
    case FailureKind::tls:
      return "tls";
    case FailureKind::auth:
      return "auth";
    case FailureKind::not_found:
      return "not_found";
    case FailureKind::too_large:
      return "too_large";
    case FailureKind::rate_limit:
      return "rate_limit";
    case FailureKind::server:
      return "server";
    case FailureKind::http:
      return "http";
    case FailureKind::no_json:
      return "no_json";
    case FailureKind::context:
      return "context";
    case FailureKind::keyring:
      return "keyring";
    case FailureKind::document:
      return "document";
    case FailureKind::other:
      break;
  }
  return "other";
}

// The kind of an HTTP error status (400 and up).
constexpr FailureKind failure_kind_for_status(long status) {
  if (status == 401 || status == 403) return FailureKind::auth;
  if (status == 404) return FailureKind::not_found;
  if (status == 413) return FailureKind::too_large;
  if (status == 429) return FailureKind::rate_limit;
  if (status >= 500 && status <= 599) return FailureKind::server;
  return FailureKind::http;
}

}  // namespace docextract::service
