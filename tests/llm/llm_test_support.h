// Small helpers shared by the model-provider tests.
#pragma once

#include <string>
#include <utility>

#include "llm/chat_messages.h"
#include "llm/chat_request_body.h"
#include "support/fake_http_server.h"

namespace docextract::testing {

// A scripted reply with only status, body and content type set.
inline ScriptedReply reply(int status, std::string body,
                           std::string content_type = "application/json") {
  ScriptedReply scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  scripted.content_type = std::move(content_type);
  return scripted;
}

// A JSON request body without a picture, as the providers stream one.
struct TextBody {
  explicit TextBody(const Json& json) : body(llm::to_wire(json), no_picture) {}
  TextBody(const TextBody&) = delete;
  TextBody& operator=(const TextBody&) = delete;
  llm::BodySource& source() { return body; }

  const llm::DocumentBytes no_picture{nullptr};
  llm::ChatRequestBody body;
};

}  // namespace docextract::testing
