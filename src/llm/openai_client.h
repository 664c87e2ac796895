// A client for the OpenAI Chat Completions API, used for OpenAI itself, any service that
// speaks the same API, and LM Studio. Time limits and retries follow the official SDKs:
// connection failures, time-outs and the statuses 408, 409, 429 and 5xx are retried twice
// with a growing, jittered pause, or after the pause the service asks for (Retry-After). A
// service that asks for a longer pause than max_retry_after gets no retry: the request fails
// at once, naming the pause. Attempts and pauses end at the overall deadline.
//
//   OpenAIClientOptions options{.base_url = endpoint, .api_key = key, .stop = cancel};
//   ChatResult result = send_chat_completion(options, body);  // body: a BodySource
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "llm/http_client.h"
#include "llm/request_deadline.h"
#include "service/chat_result.h"

namespace docextract::llm {

inline constexpr const char* kOpenAIBaseUrl = "https://api.openai.com/v1";
// LM Studio accepts any key but the client always sends one; the user's real key stays home.
inline constexpr const char* kLmStudioKey = "lm-studio";

struct OpenAIClientOptions {
  std::string base_url = kOpenAIBaseUrl;
  std::string api_key;  // empty: no Authorization header is sent
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{600'000};  // per attempt
  int max_retries = 2;
  // Pause before retry n (0-based): initial_retry_delay * 2^n, at most max_retry_delay, less up
  // to a quarter of jitter. A Retry-After of up to max_retry_after replaces it.
  std::chrono::milliseconds initial_retry_delay{500};
  std::chrono::milliseconds max_retry_delay{8'000};
  std::chrono::milliseconds max_retry_after{60'000};
  // No attempt runs, and no pause lasts, past this; an attempt gets at most what is left.
  Deadline deadline = Deadline::max();
  // A stop ends the request under way or the pause before a retry at once.
  std::stop_token stop;
};

// base_url + "/chat/completions", with exactly one "/" between them.
std::string chat_completions_url(const std::string& base_url);
// base_url + "/models" (the model list), likewise.
std::string models_url(const std::string& base_url);

// The pause a reply asks for in retry-after-ms or Retry-After (seconds or an HTTP date);
// nothing when it asks for none or the value cannot be read.
std::optional<std::chrono::milliseconds> requested_retry_pause(const OutboundResponse& response);

// What the service said when it answered a request with an error status.
struct ServiceRefusal {
  long status = 0;      // 0: no error status came
  std::string message;  // the service's own message (service_error_message)
};

// Sends `body` (JSON) as one Chat Completions request (retrying as described above) and
// returns the first choice's content. Failures come back as failure records naming the HTTP
// status and the service's own message, or the connection failure, or kCancelledMessage after
// a stop; nothing is thrown except bad_alloc. When the request ends on an error status and
// `refusal` is given, it receives that status and message.
service::ChatResult send_chat_completion(const OpenAIClientOptions& options, BodySource& body,
                                         ServiceRefusal* refusal = nullptr);

}  // namespace docextract::llm
