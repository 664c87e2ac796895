// Small helpers shared by the model-provider tests.
#pragma once

#include <string>
#include <utility>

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

}  // namespace docextract::testing
