// A fake OpenAI-compatible provider for extraction tests: a real HTTP server on 127.0.0.1,
// a service configured to reach it, and a folder for the stored documents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::testing {

// A reply with this status and body.
ScriptedReply status_reply(int status, std::string body);

class FakeProvider {
 public:
  // A service that reaches this provider; `more` adds or replaces settings members.
  service::AIService service(const Json& more = Json::object()) const;
  // Every following request gets a reply whose message content is `content`.
  void reply_with(const std::string& content) { server.script({chat_completion_reply(content)}); }
  // A stored text document.
  std::filesystem::path document(std::string_view text, std::string_view name = "doc.txt") const {
    return dir.write(name, text);
  }
  // The user message of the last request: its text, or the text part beside an image.
  std::string last_prompt() const;
  Json last_content() const;

  FakeHttpServer server;
  TempDir dir;
};

}  // namespace docextract::testing
