// How each provider is asked for an answer that fits a JSON schema, and what happens when it
// refuses to be asked that way.
//
//   body["response_format"] = openai_response_format(*options.schema, options.schema_name);
//   // a 400 naming it: the request once more without it, and the warning below
//   if (names_member(refusal.message, kOpenAISchemaMembers)) result.warning =
//       schema_refused_warning("OpenAI");
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "text/json.h"

namespace docextract::llm {

// {"type": "json_schema", "json_schema": {"name": name, "strict": true, "schema": schema}}: the
// Chat Completions form of OpenAI, of services that speak its API and of LM Studio.
Json openai_response_format(const Json& schema, const std::string& name);

// The llama server takes the schema itself as the body's member "json_schema" (its
// /completion option, which its /v1/chat/completions reads too); it samples only text that
// fits it.
inline constexpr const char* kLlamaSchemaMember = "json_schema";

// The one function of a GigaChat request, whose arguments are the answer: {"name": name,
// "description": …, "parameters": gigachat_parameters(schema)}. The request names it again in
// "function_call", so that the model must call it.
Json gigachat_answer_function(const Json& schema, const std::string& name);

// The schema in the narrower form GigaChat reads a function's parameters in: "type" one name
// (the first of a list that is not "null": a value may still come as null) and no
// "additionalProperties"; everything else as it is, nested objects and lists included.
Json gigachat_parameters(const Json& schema);

// `value` (read without member order) with the members of each object in the order of the
// schema's "properties", any others after them; lists element by element by "items".
Json in_schema_order(const nlohmann::json& value, const Json& schema);

// The members a refusal names when a provider does not take the schema.
inline constexpr std::array<std::string_view, 2> kOpenAISchemaMembers = {"response_format",
                                                                         "json_schema"};
inline constexpr std::array<std::string_view, 2> kLlamaSchemaMembers = {"json_schema",
                                                                        "json schema"};
inline constexpr std::array<std::string_view, 1> kGigaChatSchemaMembers = {"function"};

// Whether the service's message for a refused request (status 400) names one of `members`
// (ASCII case ignored): the request is then sent once more without them.
bool names_member(std::string_view message, std::span<const std::string_view> members);

// "<title> не поддерживает ответ по схеме: модель спрошена без неё. Отключите «Ответ строго по
// схеме» в настройках."
std::string schema_refused_warning(std::string_view provider_title);

// Adds `warning` to those already in `warnings`, one a line.
void add_warning(std::string& warnings, const std::string& warning);

}  // namespace docextract::llm
