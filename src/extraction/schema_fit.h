// Whether a model's answer fits its document type's answer schema (answer_schemas.h), and if
// not, the first thing wrong with it as a Russian sentence for the model to read. Knows the
// keywords those schemas use: "type" (one kind or a list), "properties", "required",
// "additionalProperties": false and "items".
//
//   schema_problem(std::nullopt, schema);      // «Ответ не является JSON»
//   schema_problem(Json{{"kpp", "1"}}, schema);  // «В ответе нет поля "inn"»
//   schema_problem(fitting, schema);           // ""
#pragma once

#include <optional>
#include <string>

#include "text/json.h"

namespace docextract::extraction {

// "" when `answer` (the JSON value taken from a reply; nothing when it held none) fits
// `schema`; otherwise the first problem, without a final full stop. Fields are named by their
// path as the field checks name them: "inn", "requisites.inn", "items.1.amount".
std::string schema_problem(const std::optional<Json>& answer, const Json& schema);

}  // namespace docextract::extraction
