#include "llm/chat_result.h"

namespace docextract {

Json to_json(const ChatResult& result) {
  if (!result.success) return Json{{"success", false}, {"error", result.error}};
  return Json{{"success", true}, {"response", result.response ? Json(*result.response) : Json()}};
}

}  // namespace docextract
