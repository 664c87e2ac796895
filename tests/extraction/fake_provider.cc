/*
 * Points a service at the fake server and reads back what it sent. A test scripts a reply, runs
 * the service, then asks for the last message; asking before a request has arrived throws.
 */
#include "fake_provider.h"

#include <stdexcept>
#include <utility>

namespace docextract::testing {

ScriptedReply status_reply(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

service::AIService FakeProvider::service(const Json& more) const {
  Json settings{{"ai_provider", "openai"},
                {"ai_endpoint", server.url() + "/v1"},
                {"ai_api_key", "k"},
                {"ai_model", "gpt-4o"}};
  // Merged last, so the caller's members override the defaults above.
  settings.update(more);
  return service::AIService(std::move(settings));
}

Json FakeProvider::last_content() const {
  auto requests = server.requests();
  if (requests.empty()) throw std::runtime_error("no request reached the fake provider");
  return requests.back().json()["messages"][0]["content"];
}

std::string FakeProvider::last_prompt() const {
  Json content = last_content();
  if (content.is_string()) return content.get<std::string>();
  // Beside an image the content is a list of parts, and the text must come first.
  return content[0]["text"].get<std::string>();
}

}  // namespace docextract::testing
