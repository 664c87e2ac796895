#include <string_view>

#include "llm/adapter_guard.h"
#include "llm/http_client.h"
#include "service/ai_service.h"

namespace docextract::service {
namespace {

// The adapter a provider setting goes to: anything unlisted ("OpenAI", "") goes to OpenAI.
std::string_view adapter_of(const std::string& provider) {
  if (provider == "gigachat" || provider == "llama" || provider == "lmstudio") return provider;
  return "openai";
}

}  // namespace

// Provider names are compared exactly. No model call is begun once the caller has gone.
ChatResult AIService::chat(const std::string& prompt, const ImageSource* image,
                           const std::string& mime_type,
                           const std::optional<std::string>& file_path,
                           std::span<const PayloadPart> parts, const ChatOptions& options) const {
  if (cancel.stop_requested()) return ChatResult::fail(llm::kCancelledMessage);
  const std::string_view adapter = adapter_of(provider);
  ChatResult result = llm::guard_adapter([&] {
    if (adapter == "gigachat") return _chat_gigachat(prompt, file_path, parts, options);
    if (adapter == "llama") return _chat_llama(prompt, image, mime_type, parts, options);
    if (adapter == "lmstudio") return _chat_lmstudio(prompt, image, mime_type, parts, options);
    return _chat_openai(prompt, image, mime_type, parts, options);
  });
  if (events != nullptr && events->provider_called) {
    events->provider_called(adapter,
                            provider_outcome(result.success, result.kind, cancel.stop_requested()));
  }
  return result;
}

}  // namespace docextract::service
