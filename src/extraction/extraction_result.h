// ExtractionResult: what every extract_<type> operation returns and the front ends pass on.
#pragma once

#include <string>

#include "llm/chat_result.h"
#include "text/json.h"

namespace docextract {

struct ExtractionResult {
  bool success = false;
  Json data;              // success: the JSON value taken from the reply
  std::string file_name;  // success: the payload's file_name
  std::string error;      // failure: the provider's message

  static ExtractionResult from_failure(const ChatResult& failure) {
    return {false, Json(), {}, failure.error};
  }
};

// {"success": true, "data": ..., "file_name": ...} or {"success": false, "error": ...}.
Json to_json(const ExtractionResult& result);

}  // namespace docextract
