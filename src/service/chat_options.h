// ChatOptions: what a chat request asks beyond its prompt and document: an answer constrained
// to a JSON schema, and the exchange so far when the model is asked again.
//
//   ChatOptions options{.schema = &schema, .schema_name = "passport"};
//   options.turns.push_back({first_answer, "В ответе нет поля \"inn\"..."});
//   ChatResult again = service.chat(prompt, image, mime, {}, {}, options);
#pragma once

#include <string>
#include <vector>

#include "text/json.h"

namespace docextract::service {

// One round of a conversation after its first message: what the model answered and what it is
// told next.
struct ChatTurn {
  std::string answer;
  std::string follow_up;
};

struct ChatOptions {
  // The JSON schema the answer must fit, sent in the provider's structured-output form and
  // named `schema_name`; null: a free-text answer, the request exactly as without options.
  const Json* schema = nullptr;
  std::string schema_name = {};
  // The rounds after the first message (the prompt with the document), in order; the model
  // answers the last follow-up. Empty: the first question.
  std::vector<ChatTurn> turns = {};
};

}  // namespace docextract::service
