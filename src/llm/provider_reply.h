// Reading what a chat server sent back. Replies are outside input: a body that is not JSON,
// nested absurdly deep, or not valid UTF-8 gives a ReplyError with a Russian message, never a
// crash.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace docextract::llm {

class ReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A well-formed reply in which the model gave no usable answer: it refused, was stopped by the
// service's content filter, or ran out of its reply limit. The message says what happened and
// what the user can do.
class UnfinishedAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body parsed as JSON (an unordered value: only a few members are read from it).
nlohmann::json parse_reply_json(std::string_view body);

// choices[0].message.content of a Chat Completions reply: the text, or nothing when the
// content is null or missing. Throws ReplyError when there are no choices or no message, or
// the content is not text; throws UnfinishedAnswerError when the message carries a refusal or
// the choice's finish_reason is "length", "content_filter" or "blacklist" (GigaChat's filter):
// such an answer is empty or cut short, never data.
std::optional<std::string> first_choice_content(const nlohmann::json& reply);

// The error text a service put into a failed reply: error.message (OpenAI style), error as a
// text, or message; otherwise the body itself, trimmed and shortened. "" for an empty body.
std::string service_error_message(std::string_view body);

// Whether an error reply says the request did not fit the model's context: a llama server's
// error type "exceed_context_size_error" or its message "... exceeds the available context
// size ...", OpenAI's error code "context_length_exceeded" or its message "This model's maximum
// context length is ...". A message passed on from such a server (LM Studio quotes the llama
// engine's reply inside its own) counts too.
bool reports_context_overflow(std::string_view body);

// Bytes received as text that is safe to show: invalid UTF-8 becomes U+FFFD.
std::string reply_text(std::string_view bytes);

}  // namespace docextract::llm
