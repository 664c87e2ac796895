#include "llm/adapter_guard.h"
#include "service/ai_service.h"

namespace docextract::service {

// Provider names are compared exactly: anything unlisted ("OpenAI", "") goes to OpenAI.
ChatResult AIService::chat(const std::string& prompt, const std::optional<std::string>& image_b64,
                           const std::optional<std::string>& mime_type,
                           const std::optional<std::string>& file_path) const {
  return llm::guard_adapter([&] {
    if (provider == "gigachat") return _chat_gigachat(prompt, file_path);
    if (provider == "llama") return _chat_llama(prompt, image_b64, mime_type);
    if (provider == "lmstudio") return _chat_lmstudio(prompt, image_b64, mime_type);
    return _chat_openai(prompt, image_b64, mime_type);
  });
}

}  // namespace docextract::service
