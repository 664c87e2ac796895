// The OpenAI and LM Studio adapters: both speak the Chat Completions API through one client.
#include "llm/adapter_guard.h"
#include "llm/chat_messages.h"
#include "llm/chat_request_body.h"
#include "llm/openai_client.h"
#include "service/ai_service.h"

namespace docextract::service {
namespace {

// LM Studio accepts any key but the client always sends one; the user's real key stays home.
constexpr const char* kLmStudioKey = "lm-studio";
constexpr const char* kLmStudioModel = "local-model";

constexpr double kTemperature = 0.2;
constexpr int kMaxTokens = 4000;

// Sends the Chat Completions request with `model`; the picture goes out streamed.
ChatResult send_completion(llm::OpenAIClientOptions& options, const std::string& model,
                           const std::string& prompt, const ImageSource* image,
                           const std::string& mime_type) {
  const llm::DocumentBytes picture(image);
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = llm::user_message_list(prompt, picture, mime_type);
  body["temperature"] = kTemperature;
  body["max_tokens"] = kMaxTokens;
  llm::ChatRequestBody wire(llm::to_wire(body), picture);
  return llm::send_chat_completion(options, wire);
}

}  // namespace

ChatResult AIService::_chat_openai(const std::string& prompt, const ImageSource* image,
                                   const std::string& mime_type) const {
  return llm::guard_adapter([&] {
    llm::OpenAIClientOptions options;
    options.base_url = endpoint.empty() ? llm::kOpenAIBaseUrl : endpoint;
    options.api_key = api_key;
    options.stop = cancel;
    return send_completion(options, model, prompt, image, mime_type);
  });
}

ChatResult AIService::_chat_lmstudio(const std::string& prompt, const ImageSource* image,
                                     const std::string& mime_type) const {
  return llm::guard_adapter([&] {
    llm::OpenAIClientOptions options;
    options.base_url = endpoint;  // the default already ends in /v1
    options.api_key = kLmStudioKey;
    options.stop = cancel;
    return send_completion(options, kLmStudioModel, prompt, image, mime_type);
  });
}

}  // namespace docextract::service
