// Asking the model again (the setting "reask"): once when its answer holds no JSON or does not
// fit the document type's schema, once when the field checks find a misread digit (a check
// digit, invoice sums). Each time the whole conversation goes again (its first message carries
// the document) with the model's own answer and one Russian follow-up saying what was wrong.
// At most kMaxExtraCalls extra calls per document, none once the caller has gone or the
// request's deadline has passed; a failed extra call leaves the earlier answer standing.
//
//   Answer answer = read_answer(reply.response, normalise);
//   if (service::setting_is_on(service.settings, "reask")) {
//     Reasked again = ask_again({service, type, ask, options, normalise}, std::move(answer));
//     // again.kept, again.reread ({"inn"}), again.warning
//   }
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extraction/checks.h"
#include "extraction/document_types.h"
#include "extraction/pipeline.h"
#include "service/ai_service.h"
#include "service/chat_options.h"

namespace docextract::extraction {

inline constexpr int kMaxExtraCalls = 2;
// Fields named in one follow-up about the checks (an invoice may fail on every line).
inline constexpr size_t kMaxFieldsNamed = 20;
// Fields listed as reread (a reply is bounded; so is this list).
inline constexpr size_t kMaxRereadFields = 500;

// One answer of the model and what came of it.
struct Answer {
  std::optional<std::string> reply;  // the model's text; nothing when none came
  std::optional<Json> value;         // the JSON value taken from it
  Json data;  // the record: the value normalised; an empty object when nothing usable came
};

// The answer of `reply`, its record normalised by `normalise` (may be null) when an object.
Answer read_answer(std::optional<std::string> reply, Normaliser normalise);

// Sends the conversation of `options` (the document's first message, then its turns).
using Ask = std::function<service::ChatResult(const service::ChatOptions& options)>;

// The follow-up on an answer that does not fit: `problem` is schema_problem's sentence.
std::string shape_follow_up(const std::string& problem);
// The follow-up on misread fields (is_misreading warnings).
std::string checks_follow_up(const std::vector<FieldWarning>& misread);

// What the re-ask needs of the request.
struct Conversation {
  const service::AIService& service;  // its cancel, deadline and events are obeyed
  const DocumentType& type;
  const Ask& ask;
  const service::ChatOptions& first;  // the options of the first question
  Normaliser normalise;
};

struct Reasked {
  Answer kept;
  // Leaf paths of the kept record whose values differ from the record the field checks looked
  // at ("inn", "items.1.amount"), in the record's order; empty when nothing changed.
  std::vector<std::string> reread;
  // The extra calls' warnings, and the reason of one that failed; "" when none.
  std::string warning;
};

// Asks again as needed, starting from the first answer.
Reasked ask_again(const Conversation& conversation, Answer first);

// Adds `warning` on a line of its own to `warnings`, unless it is empty or already there.
void append_warning(std::string& warnings, const std::string& warning);

// The leaf paths of `after` whose values are not the same at the same path of `before`.
std::vector<std::string> changed_fields(const Json& before, const Json& after);

}  // namespace docextract::extraction
