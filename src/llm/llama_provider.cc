// The llama server adapter: a hand-built Chat Completions request over plain HTTP(S).
#include <deque>
#include <vector>

#include "llm/adapter_guard.h"
#include "llm/chat_messages.h"
#include "llm/chat_request_body.h"
#include "llm/http_client.h"
#include "llm/llama_timeout.h"
#include "llm/provider_failure.h"
#include "llm/provider_reply.h"
#include "llm/request_deadline.h"
#include "service/ai_service.h"

namespace docextract::service {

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

    llm::OutboundRequest request;
    // The endpoint is the server's base URL; it is joined as it stands.
    request.url = endpoint + "/v1/chat/completions";
    request.server_url = endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    llm::ChatRequestBody wire(llm::to_wire(body), pictures);
    request.body_source = &wire;
    request.stop = cancel;
    const long limit =
        llm::millis_before(deadline, llm::timeout_millis(llm::llama_timeout_seconds(settings)));
    request.connect_timeout_ms = limit;
    request.total_timeout_ms = limit;

    llm::OutboundResponse response = llm::http_send(request);
    if (response.status != 200) {
      return ChatResult::fail(
          "HTTP " + std::to_string(response.status) + ": " + llm::reply_text(response.body),
          llm::failure_kind_of_reply(response.status, response.body));
    }
    return ChatResult::ok(llm::first_choice_content(llm::parse_reply_json(response.body)));
  });
}

}  // namespace docextract::service
