#include "llm/adapter_guard.h"
#include "llm/http_client.h"
#include "service/ai_service.h"

namespace docextract::service {

// Provider names are compared exactly: anything unlisted ("OpenAI", "") goes to OpenAI. No
// model call is begun once the caller has gone.
ChatResult AIService::chat(const std::string& prompt, const ImageSource* image,
                           const std::string& mime_type,
                           const std::optional<std::string>& file_path,
                           std::span<const PayloadPart> parts) const {
  return llm::guard_adapter([&] {
    if (cancel.stop_requested()) return ChatResult::fail(llm::kCancelledMessage);
    if (provider == "gigachat") return _chat_gigachat(prompt, file_path, parts);
    if (provider == "llama") return _chat_llama(prompt, image, mime_type, parts);
    if (provider == "lmstudio") return _chat_lmstudio(prompt, image, mime_type, parts);
    return _chat_openai(prompt, image, mime_type, parts);
  });
}

}  // namespace docextract::service
