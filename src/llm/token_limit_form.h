// Which way a Chat Completions request states its reply limit. Older models take
// "max_tokens" with a temperature; the reasoning families refuse both and take
// "max_completion_tokens" with the default temperature only.
//
//   TokenLimitForm form = token_limit_form_for(model);
//   // …the service refused the body with 400 and `message`:
//   if (auto other = form_after_refusal(form, message)) { /* send once more with *other */ }
#pragma once

#include <optional>
#include <string_view>

namespace docextract::llm {

enum class TokenLimitForm {
  max_tokens,             // "temperature" and "max_tokens"
  max_completion_tokens,  // "max_completion_tokens" only
};

// max_completion_tokens for model names starting with "o1", "o3", "o4" or "gpt-5" (ASCII case
// ignored), max_tokens for every other name.
TokenLimitForm token_limit_form_for(std::string_view model);

// The other form when a service's refusal `message` says that a member of the body sent in
// `sent` form is not supported (the first of the members it names is taken as the refused
// one); nothing for any other refusal, such as a value out of range.
std::optional<TokenLimitForm> form_after_refusal(TokenLimitForm sent, std::string_view message);

}  // namespace docextract::llm
