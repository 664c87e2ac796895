// The llama server adapter: a hand-built Chat Completions request over plain HTTP(S).
#include <deque>
#include <vector>

#include "llm/adapter_guard.h"
#include "llm/answer_format.h"
#include "llm/chat_messages.h"
#include "llm/chat_request_body.h"
#include "llm/http_client.h"
#include "llm/llama_timeout.h"
#include "llm/provider_failure.h"
#include "llm/provider_reply.h"
#include "llm/request_deadline.h"
#include "service/ai_service.h"

namespace docextract::service {

namespace {

constexpr const char* kLlamaTitle = "llama-сервер";

}  // namespace

// With a schema, the body's last member is "json_schema"; a server that refuses it (status 400
// naming it) is asked once more without it, and the result says so.
ChatResult AIService::_chat_llama(const std::string& prompt, const ImageSource* image,
                                  const std::string& mime_type, std::span<const PayloadPart> parts,
                                  const ChatOptions& options) const {
  return llm::guard_adapter([&] {
    // The server reads the members in this order.
    const llm::DocumentBytes picture(parts.empty() ? image : nullptr);
    const std::deque<llm::DocumentBytes> pages = llm::part_pictures(parts);
    std::vector<const llm::DocumentBytes*> pictures = llm::addresses(pages);
    pictures.push_back(&picture);
    Json body = Json::object();
    body["model"] = model.empty() ? "default" : model;
    body["messages"] = parts.empty() ? llm::user_message_list(prompt, picture, mime_type)
                                     : llm::user_message_list(prompt, parts, pages);
    llm::append_turns(body["messages"], options.turns);
    body["temperature"] = 0.2;
    if (options.schema != nullptr) body[llm::kLlamaSchemaMember] = *options.schema;

    llm::OutboundRequest request;
    // The endpoint is the server's base URL; it is joined as it stands.
    request.url = endpoint + "/v1/chat/completions";
    request.server_url = endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    request.stop = cancel;
    const auto send = [&] {
      // Both requests together stay within the request's deadline.
      const long limit =
          llm::millis_before(deadline, llm::timeout_millis(llm::llama_timeout_seconds(settings)));
      request.connect_timeout_ms = limit;
      request.total_timeout_ms = limit;
      llm::ChatRequestBody wire(llm::to_wire(body), pictures);
      request.body_source = &wire;
      return llm::http_send(request);
    };

    llm::OutboundResponse response = send();
    std::string warning;
    if (response.status == 400 && body.contains(llm::kLlamaSchemaMember) &&
        llm::names_member(llm::service_error_message(response.body), llm::kLlamaSchemaMembers)) {
      body.erase(llm::kLlamaSchemaMember);
      warning = llm::schema_refused_warning(kLlamaTitle);
      response = send();
    }
    ChatResult result =
        response.status != 200
            ? ChatResult::fail(
                  "HTTP " + std::to_string(response.status) + ": " + llm::reply_text(response.body),
                  llm::failure_kind_of_reply(response.status, response.body))
            : ChatResult::ok(llm::first_choice_content(llm::parse_reply_json(response.body)));
    result.warning = std::move(warning);
    return result;
  });
}

}  // namespace docextract::service
