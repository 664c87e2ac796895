// What a service reports as it works, for the program's metrics: plain callbacks, so that the
// modules below the application report without knowing who counts. Every text handed over is
// one of a fixed set (never a file name, a field, a key or anything a client sent).
//
//   ServiceEvents events{.provider_called = count_call, .document_read = count_document};
//   AIService ai(settings);
//   ai.events = &events;  // must outlive the service's calls
#pragma once

#include <functional>
#include <string_view>

#include "service/failure_kind.h"

namespace docextract::service {

// The outcome of a model call that succeeded, and of one abandoned because its request was
// cancelled (the client left, the program stops); any other failure is named by its
// failure_kind_name.
inline constexpr std::string_view kOutcomeOk = "ok";
inline constexpr std::string_view kOutcomeCancelled = "cancelled";
// The outcomes of reading a document besides those two: it could not be read (unsupported,
// damaged, too large, a worker's failure), or the program lacked room for it for the moment.
inline constexpr std::string_view kOutcomeFailed = "failed";
inline constexpr std::string_view kOutcomeBusy = "busy";

// Why the model was asked again (the setting "reask"): its answer held no JSON, did not fit the
// document type's schema, or failed a check digit or the invoice's sums.
inline constexpr std::string_view kReaskNoJson = "no_json";
inline constexpr std::string_view kReaskSchema = "schema";
inline constexpr std::string_view kReaskChecks = "checks";

struct ServiceEvents {
  // One model call has ended (its retries included): `provider` is "openai", "lmstudio",
  // "llama" or "gigachat" (the adapter that made it), `outcome` kOutcomeOk, kOutcomeCancelled
  // or the failure's kind ("timeout", "rate_limit"...).
  std::function<void(std::string_view provider, std::string_view outcome)> provider_called;
  // One document has been turned into what the model reads, or has failed to be: `format` is
  // its accepted extension without the dot ("pdf", "jpg") or "other", `outcome` kOutcomeOk,
  // kOutcomeFailed, kOutcomeBusy or kOutcomeCancelled.
  std::function<void(std::string_view format, std::string_view outcome)> document_read;
  // The model is about to be asked again, for `reason` (kReaskNoJson, kReaskSchema or
  // kReaskChecks).
  std::function<void(std::string_view reason)> reasked;
};

// The outcome label of a model call that ended with `success` and failure `kind`.
constexpr std::string_view provider_outcome(bool success, FailureKind kind, bool cancelled) {
  if (success) return kOutcomeOk;
  if (cancelled) return kOutcomeCancelled;
  return failure_kind_name(kind);
}

}  // namespace docextract::service
