// ChatResult: what a provider returns for one prompt.
#pragma once

#include <optional>
#include <string>

#include "service/failure_kind.h"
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
  // Failure: what failed, for the window's next-step hint; not part of the JSON below.
  FailureKind kind = FailureKind::other;

  static ChatResult ok(std::optional<std::string> text) {
    return {true, std::move(text), {}, {}, FailureKind::other};
  }
  static ChatResult fail(std::string message, FailureKind kind = FailureKind::other) {
    return {false, std::nullopt, std::move(message), {}, kind};
  }
};

// {"success": true, "response": text or null} or {"success": false, "error": text}; the
// warning and the kind are not included.
inline Json to_json(const ChatResult& result) {
  if (!result.success) return failure_record(result.error);
  return Json{{"success", true}, {"response", result.response ? Json(*result.response) : Json()}};
}

}  // namespace docextract::service
