// The settings screen's «Проверить подключение»: the cheapest real request to the provider an
// AIService is set up for, so that a wrong address or key shows before the first document.
//
//   service::AIService ai(settings);
//   ConnectionCheck check = check_connection(ai);
//   if (check.success) for (auto& id : check.models) ...;  // the models the server offers
//
// OpenAI and compatible services, LM Studio: GET <base>/models with the key the chat would
// send. The llama server: GET <endpoint>/v1/models. GigaChat: the access-token request.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "service/ai_service.h"
#include "service/failure_kind.h"

namespace docextract::llm {

// A check waits at most this long for the connection, and this long for the whole reply.
inline constexpr long kConnectionCheckConnectMs = 10'000;
inline constexpr long kConnectionCheckTotalMs = 20'000;
// The largest model list read; a longer reply is a failure.
inline constexpr size_t kMaxModelListBytes = 1024 * 1024;
// At most this many model names are passed on (in the server's order).
inline constexpr size_t kMaxListedModels = 500;

struct ConnectionCheck {
  bool success = false;
  std::vector<std::string> models;  // success: the model ids the server listed (may be none)
  std::string error;                // failure: Russian message naming the server
  service::FailureKind kind = service::FailureKind::other;  // failure: what failed
};

// Never throws (but bad_alloc): every failure is a ConnectionCheck with success false.
ConnectionCheck check_connection(const service::AIService& service);

}  // namespace docextract::llm
