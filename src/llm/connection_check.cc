#include "llm/connection_check.h"

#include <new>
#include <stdexcept>

#include "llm/gigachat_client.h"
#include "llm/http_client.h"
#include "llm/openai_client.h"
#include "llm/provider_failure.h"
#include "llm/provider_reply.h"

namespace docextract::llm {
namespace {

using service::FailureKind;

// The ids of an OpenAI-style list ({"data": [{"id": ...}, ...]}); llama servers answer the
// same way. A reply without such a list names no models.
std::vector<std::string> model_ids(const nlohmann::json& reply) {
  std::vector<std::string> ids;
  if (!reply.is_object()) return ids;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array()) return ids;
  for (const auto& entry : *data) {
    if (ids.size() == kMaxListedModels) break;
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id != entry.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      ids.push_back(reply_text(id->get<std::string>()));
    }
  }
  return ids;
}

ConnectionCheck list_models(const service::AIService& service, const std::string& url,
                            const std::string& server_url, const std::string& key) {
  OutboundRequest request;
  request.method = "GET";
  request.url = url;
  request.server_url = server_url;
  request.headers = {{"Accept", "application/json"}};
  if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
  request.connect_timeout_ms = kConnectionCheckConnectMs;
  request.total_timeout_ms = kConnectionCheckTotalMs;
  request.max_reply_bytes = kMaxModelListBytes;
  request.stop = service.cancel;

  const OutboundResponse response = http_send(request);
  const std::string shown = url_for_display(url);
  if (response.status < 200 || response.status >= 300) {
    const FailureKind kind = failure_kind_of_reply(response.status, response.body);
    throw ProviderError(
        service_failure_text(response.status, kind, shown, service_error_message(response.body)),
        kind);
  }
  nlohmann::json reply;
  try {
    reply = parse_reply_json(response.body);
  } catch (const ReplyError& error) {
    throw ProviderError("Сервер " + shown + " ответил не в формате JSON: " + error.what(),
                        FailureKind::no_json);
  }
  return ConnectionCheck{true, model_ids(reply), {}, FailureKind::other};
}

ConnectionCheck request_gigachat_token(const service::AIService& service) {
  std::string scope = service::kGigaChatScopeDefault;
  if (service.settings.is_object()) {
    auto it = service.settings.find("gigachat_scope");
    if (it != service.settings.end() && it->is_string() &&
        !it->get_ref<const std::string&>().empty()) {
      scope = it->get<std::string>();
    }
  }
  // A check asks the service itself, whatever token is kept: it is the key that is checked.
  const GigaChatClient client(service.gigachat_options, service.api_key, scope, service.cancel,
                              service.deadline, GigaChatClient::Token::kNewToken);
  return ConnectionCheck{true, {}, {}, FailureKind::other};
}

ConnectionCheck run_check(const service::AIService& service) {
  const std::string& provider = service.provider;
  if (provider == "gigachat") return request_gigachat_token(service);
  if (provider == "llama") {
    // The endpoint is the server's base URL without /v1, joined as it stands (as the chat is).
    return list_models(service, service.endpoint + "/v1/models", service.endpoint, "");
  }
  if (provider == "lmstudio") {
    return list_models(service, models_url(service.endpoint), service.endpoint, kLmStudioKey);
  }
  const std::string base = service.endpoint.empty() ? kOpenAIBaseUrl : service.endpoint;
  return list_models(service, models_url(base), base, service.api_key);
}

}  // namespace

ConnectionCheck check_connection(const service::AIService& service) {
  try {
    return run_check(service);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return ConnectionCheck{false, {}, reply_text(error.what()), failure_kind_of(error)};
  }
}

}  // namespace docextract::llm
