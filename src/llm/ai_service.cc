#include "service/ai_service.h"

#include <algorithm>

#include "llm/llama_timeout.h"

namespace docextract::service {
namespace {

// A settings value as text. Values are not validated: a text is taken as it is, a missing
// member gives the fallback, and any other JSON value is used in its JSON spelling.
std::string member_text(const Json& settings, const char* key, const std::string& fallback) {
  if (!settings.is_object()) return fallback;
  auto it = settings.find(key);
  if (it == settings.end()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return "";
  return dump_lenient(*it);
}

std::string endpoint_for(const Json& settings, const std::string& provider) {
  if (provider == "lmstudio") {
    return member_text(settings, "ai_endpoint_lmstudio", kDefaultLmStudioEndpoint);
  }
  if (provider == "llama") return member_text(settings, "ai_endpoint_llama", "");
  return member_text(settings, "ai_endpoint", "");
}

// kRequestDeadline, or a llama server's longer time limit: it is asked once and may take it.
std::chrono::steady_clock::duration request_time(const Json& settings,
                                                 const std::string& provider) {
  std::chrono::steady_clock::duration allowed = kRequestDeadline;
  if (provider == "llama") {
    allowed = std::max(
        allowed,
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(llm::timeout_millis(llm::llama_timeout_seconds(settings)))));
  }
  return allowed;
}

}  // namespace

AIService::AIService(Json settings_map)
    : settings(std::move(settings_map)),
      provider(member_text(settings, "ai_provider", kDefaultProvider)),
      api_key(member_text(settings, "ai_api_key", "")),
      model(member_text(settings, "ai_model", kDefaultModel)),
      endpoint(endpoint_for(settings, provider)),
      deadline(std::chrono::steady_clock::now() + request_time(settings, provider)),
      max_pages(max_pages_setting(settings)) {}

}  // namespace docextract::service
