// ChatResult: what a provider returns for one prompt.
#pragma once

#include <optional>
#include <string>

#include "service/failure_record.h"
#include "text/json.h"

namespace docextract::service {

struct ChatResult {
  bool success = false;
  std::optional<std::string> response;  // success: the reply text (absent when none came)
  std::string error;                    // failure: what went wrong
  // Either shape: something the user should know that did not change the outcome (such as
  // an uploaded document the provider failed to delete); "" when nothing. It is for the
  // window and the program's error output, never part of the JSON below.
  std::string warning;

  static ChatResult ok(std::optional<std::string> text) { return {true, std::move(text), {}, {}}; }
  static ChatResult fail(std::string message) {
    return {false, std::nullopt, std::move(message), {}};
  }
};

// {"success": true, "response": text or null} or {"success": false, "error": text}; the
// warning is not included.
inline Json to_json(const ChatResult& result) {
  if (!result.success) return failure_record(result.error);
  return Json{{"success", true}, {"response", result.response ? Json(*result.response) : Json()}};
}

}  // namespace docextract::service
