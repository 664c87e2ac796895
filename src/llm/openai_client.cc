#include "llm/openai_client.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

#include "llm/provider_failure.h"
#include "llm/provider_reply.h"

namespace docextract::llm {
namespace {

using std::chrono::milliseconds;

// A whole text read as a finite decimal number.
std::optional<double> parse_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT") as seconds from now.
std::optional<double> seconds_until_http_date(const std::string& text) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  std::time_t when = timegm(&parts);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::difftime(when, std::time(nullptr));
}

milliseconds to_millis(double millis) {
  // Bounded before conversion so that absurd values cannot overflow.
  return milliseconds(std::llround(std::clamp(millis, -1e12, 1e12)));
}

bool should_retry(const OutboundResponse& response) {
  const std::string verdict = response.header("x-should-retry");
  if (verdict == "true") return true;
  if (verdict == "false") return false;
  const long status = response.status;
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

// The generator of the pauses' jitter, made and seeded on a thread's first retry: most threads
// never retry.
std::mt19937& retry_random() {
  thread_local std::mt19937 random(std::random_device{}());
  return random;
}

milliseconds backoff(const OpenAIClientOptions& options, int retry) {
  double pause =
      static_cast<double>(options.initial_retry_delay.count()) * std::pow(2.0, std::min(retry, 30));
  pause = std::min(pause, static_cast<double>(options.max_retry_delay.count()));
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  return to_millis(pause * (1.0 - 0.25 * jitter(retry_random())));
}

// The pause a reply asks for, when it asks for a positive one.
std::optional<milliseconds> asked_pause(const OutboundResponse& response) {
  std::optional<milliseconds> asked = requested_retry_pause(response);
  if (asked && asked->count() <= 0) return std::nullopt;
  return asked;
}

// "Сервис просит повторить через N с; …", N the asked pause in whole seconds (rounded up),
// followed by the failure that came with it.
service::ChatResult asked_to_wait(milliseconds pause, service::ChatResult failure) {
  const long long seconds = (pause.count() + 999) / 1000;
  failure.error = "Сервис просит повторить через " + std::to_string(seconds) +
                  " с; отправьте документ снова позже (" + failure.error + ")";
  return failure;
}

// `url` is the request's address; its display form is made only for a message.
service::ChatResult read_completion(const OutboundResponse& response, const std::string& url) {
  try {
    return service::ChatResult::ok(first_choice_content(parse_reply_json(response.body)));
  } catch (const ReplyError& error) {
    return service::ChatResult::fail(
        "Некорректный ответ от " + url_for_display(url) + ": " + error.what(),
        service::FailureKind::no_json);
  } catch (const UnfinishedAnswerError& error) {
    return service::ChatResult::fail(error.what());
  }
}

service::ChatResult status_failure(const OutboundResponse& response, const std::string& url,
                                   ServiceRefusal* refusal) {
  const service::FailureKind kind = failure_kind_of_reply(response.status, response.body);
  std::string message = service_error_message(response.body);
  std::string text = service_failure_text(response.status, kind, url_for_display(url), message);
  if (refusal != nullptr) *refusal = {response.status, std::move(message)};
  return service::ChatResult::fail(std::move(text), kind);
}

// Waits for `pause`; false when a stop came first (at once when it had come before).
bool pause_unless_stopped(const std::stop_token& stop, milliseconds pause) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, pause, [] { return false; });  // only a stop ends it early
  return !stop.stop_requested();
}

}  // namespace

namespace {

std::string under_base(const std::string& base_url, const char* operation) {
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/" + operation;
}

}  // namespace

std::string chat_completions_url(const std::string& base_url) {
  return under_base(base_url, "chat/completions");
}

std::string models_url(const std::string& base_url) { return under_base(base_url, "models"); }

std::optional<milliseconds> requested_retry_pause(const OutboundResponse& response) {
  if (auto millis = parse_number(response.header("retry-after-ms"))) return to_millis(*millis);
  const std::string after = response.header("retry-after");
  if (auto seconds = parse_number(after)) return to_millis(*seconds * 1000.0);
  if (auto seconds = seconds_until_http_date(after)) return to_millis(*seconds * 1000.0);
  return std::nullopt;
}

service::ChatResult send_chat_completion(const OpenAIClientOptions& options, BodySource& body,
                                         ServiceRefusal* refusal) {
  OutboundRequest request;
  request.url = chat_completions_url(options.base_url);
  request.server_url = options.base_url;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!options.api_key.empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + options.api_key);
  }
  request.body_source = &body;
  request.stop = options.stop;

  for (int attempt = 0;; ++attempt) {
    const bool may_retry = attempt < options.max_retries;
    OutboundResponse response;
    try {
      request.connect_timeout_ms =
          millis_before(options.deadline, static_cast<long>(options.connect_timeout.count()));
      request.total_timeout_ms =
          millis_before(options.deadline, static_cast<long>(options.total_timeout.count()));
      response = http_send(request);
    } catch (const HttpError& error) {
      const service::ChatResult failure =
          service::ChatResult::fail(reply_text(error.what()), failure_kind_of(error));
      if (!may_retry || !error.transient()) return failure;
      const milliseconds pause = backoff(options, attempt);
      if (ends_after(options.deadline, pause)) return failure;
      if (!pause_unless_stopped(options.stop, pause)) {
        return service::ChatResult::fail(kCancelledMessage);
      }
      continue;
    }
    if (response.status >= 200 && response.status < 300) {
      return read_completion(response, request.url);
    }
    if (!may_retry || !should_retry(response)) {
      return status_failure(response, request.url, refusal);
    }
    // A pause longer than the program waits, or one that would outlast the deadline, ends the
    // request now instead of using up the retries.
    const std::optional<milliseconds> asked = asked_pause(response);
    const milliseconds pause = asked ? *asked : backoff(options, attempt);
    if ((asked && pause > options.max_retry_after) || ends_after(options.deadline, pause)) {
      service::ChatResult failure = status_failure(response, request.url, refusal);
      return asked ? asked_to_wait(pause, std::move(failure)) : failure;
    }
    if (!pause_unless_stopped(options.stop, pause)) {
      return service::ChatResult::fail(kCancelledMessage);
    }
  }
}

}  // namespace docextract::llm
