// The OpenAI and LM Studio adapters: both speak the Chat Completions API through one client.
#include "llm/adapter_guard.h"
#include "llm/chat_messages.h"
#include "llm/chat_request_body.h"
#include "llm/openai_client.h"
#include "llm/token_limit_form.h"
#include "service/ai_service.h"

namespace docextract::service {
namespace {

constexpr const char* kLmStudioModel = "local-model";

constexpr double kTemperature = 0.2;
constexpr int kMaxTokens = 4000;
// The reasoning families count their hidden reasoning in max_completion_tokens, and a document
// can take thousands of reasoning tokens before the first visible one: with 4000 the answer
// often comes back empty ("length"). The service's guide asks to leave room for at least
// 25,000 tokens of reasoning and answer; 32,000 does, and stays within the smallest output
// limit of those families (32,768).
constexpr int kMaxCompletionTokens = 32'000;

// The request body in the given form: temperature and max_tokens, or max_completion_tokens
// alone (the service's default temperature).
Json completion_body(const std::string& model, const Json& messages, llm::TokenLimitForm form) {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = messages;
  if (form == llm::TokenLimitForm::max_tokens) {
    body["temperature"] = kTemperature;
    body["max_tokens"] = kMaxTokens;
  } else {
    body["max_completion_tokens"] = kMaxCompletionTokens;
  }
  return body;
}

// Sends the Chat Completions request with `model`; the picture goes out streamed. A service
// that refuses the form the model name suggests (status 400 naming a member it does not
// support) is asked once more in the other form.
ChatResult send_completion(llm::OpenAIClientOptions& options, const std::string& model,
                           const std::string& prompt, const ImageSource* image,
                           const std::string& mime_type) {
  const llm::DocumentBytes picture(image);
  const Json messages = llm::user_message_list(prompt, picture, mime_type);
  const auto send = [&](llm::TokenLimitForm form, llm::ServiceRefusal* refusal) {
    llm::ChatRequestBody wire(llm::to_wire(completion_body(model, messages, form)), picture);
    return llm::send_chat_completion(options, wire, refusal);
  };
  const llm::TokenLimitForm form = llm::token_limit_form_for(model);
  llm::ServiceRefusal refusal;
  ChatResult result = send(form, &refusal);
  if (result.success || refusal.status != 400) return result;
  const std::optional<llm::TokenLimitForm> other = llm::form_after_refusal(form, refusal.message);
  return other ? send(*other, nullptr) : result;
}

}  // namespace

ChatResult AIService::_chat_openai(const std::string& prompt, const ImageSource* image,
                                   const std::string& mime_type) const {
  return llm::guard_adapter([&] {
    llm::OpenAIClientOptions options;
    options.base_url = endpoint.empty() ? llm::kOpenAIBaseUrl : endpoint;
    options.api_key = api_key;
    options.stop = cancel;
    options.deadline = deadline;
    return send_completion(options, model, prompt, image, mime_type);
  });
}

ChatResult AIService::_chat_lmstudio(const std::string& prompt, const ImageSource* image,
                                     const std::string& mime_type) const {
  return llm::guard_adapter([&] {
    llm::OpenAIClientOptions options;
    options.base_url = endpoint;  // the default already ends in /v1
    options.api_key = llm::kLmStudioKey;
    options.stop = cancel;
    options.deadline = deadline;
    return send_completion(options, kLmStudioModel, prompt, image, mime_type);
  });
}

}  // namespace docextract::service
