// Small helpers shared by the model-provider tests.
#pragma once

#include <random>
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

// `size` bytes of every value, the same for the same seed.
inline std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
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
