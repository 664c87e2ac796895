// The OpenAI and LM Studio adapters: both speak the Chat Completions API through one client.
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "llm/adapter_guard.h"
#include "llm/answer_format.h"
#include "llm/chat_messages.h"
#include "llm/chat_request_body.h"
#include "llm/openai_client.h"
#include "llm/provider_failure.h"
#include "llm/token_limit_form.h"
#include "service/ai_service.h"

namespace docextract::service {
namespace {

constexpr const char* kLmStudioModel = "local-model";
// The largest picture the OpenAI service takes (its documented limit per picture).
constexpr uint64_t kOpenAIMaxPictureBytes = 20 * 1024 * 1024;

constexpr double kTemperature = 0.2;
constexpr int kMaxTokens = 4000;
// The reasoning families count their hidden reasoning in max_completion_tokens, and a document
// can take thousands of reasoning tokens before the first visible one: with 4000 the answer
// often comes back empty ("length"). The service's guide asks to leave room for at least
// 25,000 tokens of reasoning and answer; 32,000 does, and stays within the smallest output
// limit of those families (32,768).
constexpr int kMaxCompletionTokens = 32'000;

// The request body in the given form: temperature and max_tokens, or max_completion_tokens
// alone (the service's default temperature); with a schema, its response_format last.
Json completion_body(const std::string& model, const Json& messages, llm::TokenLimitForm form,
                     const Json* schema, const std::string& schema_name) {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = messages;
  if (form == llm::TokenLimitForm::max_tokens) {
    body["temperature"] = kTemperature;
    body["max_tokens"] = kMaxTokens;
  } else {
    body["max_completion_tokens"] = kMaxCompletionTokens;
  }
  if (schema != nullptr)
    body["response_format"] = llm::openai_response_format(*schema, schema_name);
  return body;
}

// Sends the Chat Completions request with `model`; the pictures go out streamed. A service
// that refuses the form the model name suggests (status 400 naming a member it does not
// support) is asked once more in the other form; one that refuses the schema (400 naming
// response_format) is asked once more without it, and the result says so (`title` names the
// service). Each refused member is changed once: at most three requests.
ChatResult send_completion(llm::OpenAIClientOptions& options, const std::string& model,
                           const std::string& prompt, const ImageSource* image,
                           const std::string& mime_type, std::span<const PayloadPart> parts,
                           const ChatOptions& chat_options, std::string_view title) {
  const llm::DocumentBytes picture(parts.empty() ? image : nullptr);
  const std::deque<llm::DocumentBytes> pages = llm::part_pictures(parts);
  std::vector<const llm::DocumentBytes*> pictures = llm::addresses(pages);
  pictures.push_back(&picture);
  Json messages = parts.empty() ? llm::user_message_list(prompt, picture, mime_type)
                                : llm::user_message_list(prompt, parts, pages);
  llm::append_turns(messages, chat_options.turns);
  const Json* schema = chat_options.schema;
  const auto send = [&](llm::TokenLimitForm form, llm::ServiceRefusal* refusal) {
    llm::ChatRequestBody wire(
        llm::to_wire(completion_body(model, messages, form, schema, chat_options.schema_name)),
        pictures);
    return llm::send_chat_completion(options, wire, refusal);
  };
  llm::TokenLimitForm form = llm::token_limit_form_for(model);
  bool form_changed = false;
  for (;;) {
    llm::ServiceRefusal refusal;
    ChatResult result = send(form, &refusal);
    if (!result.success && refusal.status == 400) {
      if (schema != nullptr && llm::names_member(refusal.message, llm::kOpenAISchemaMembers)) {
        schema = nullptr;
        continue;
      }
      if (!form_changed) {
        if (const auto other = llm::form_after_refusal(form, refusal.message)) {
          form = *other;
          form_changed = true;
          continue;
        }
      }
    }
    if (schema != chat_options.schema) {
      llm::add_warning(result.warning, llm::schema_refused_warning(title));
    }
    return result;
  }
}

// "12,3": a size in megabytes with one decimal, as the user reads it.
std::string megabytes(uint64_t bytes) {
  const uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

// A picture over the service's limit fails before anything is sent: the service would refuse
// it only after the whole upload.
void check_picture_size(const ImageSource* image) {
  const llm::DocumentBytes picture(image);
  if (picture.size() <= kOpenAIMaxPictureBytes) return;
  throw llm::ProviderError("OpenAI принимает изображения до 20 МБ, а это изображение занимает " +
                               megabytes(picture.size()) +
                               " МБ. Уменьшите разрешение или сохраните его в JPEG и отправьте "
                               "снова.",
                           FailureKind::too_large);
}

void check_picture_sizes(const ImageSource* image, std::span<const PayloadPart> parts) {
  check_picture_size(image);
  for (const PayloadPart& part : parts) {
    if (part.is_picture()) check_picture_size(&part.image);
  }
}

bool is_openai_service(const std::string& base_url) {
  return base_url.rfind(llm::kOpenAIBaseUrl, 0) == 0;
}

}  // namespace

ChatResult AIService::_chat_openai(const std::string& prompt, const ImageSource* image,
                                   const std::string& mime_type, std::span<const PayloadPart> parts,
                                   const ChatOptions& chat_options) const {
  return llm::guard_adapter([&] {
    llm::OpenAIClientOptions options;
    options.base_url = endpoint.empty() ? llm::kOpenAIBaseUrl : endpoint;
    if (is_openai_service(options.base_url)) check_picture_sizes(image, parts);
    options.api_key = api_key;
    options.stop = cancel;
    options.deadline = deadline;
    const std::string_view title = is_openai_service(options.base_url) ? "OpenAI" : "Сервис модели";
    return send_completion(options, model, prompt, image, mime_type, parts, chat_options, title);
  });
}

ChatResult AIService::_chat_lmstudio(const std::string& prompt, const ImageSource* image,
                                     const std::string& mime_type,
                                     std::span<const PayloadPart> parts,
                                     const ChatOptions& chat_options) const {
  return llm::guard_adapter([&] {
    llm::OpenAIClientOptions options;
    options.base_url = endpoint;  // the default already ends in /v1
    options.api_key = llm::kLmStudioKey;
    options.stop = cancel;
    options.deadline = deadline;
    return send_completion(options, kLmStudioModel, prompt, image, mime_type, parts, chat_options,
                           "LM Studio");
  });
}

}  // namespace docextract::service
