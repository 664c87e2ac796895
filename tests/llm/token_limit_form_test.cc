#include "llm/token_limit_form.h"

#include <gtest/gtest.h>

#include <string>

namespace docextract {
namespace {

using llm::TokenLimitForm;

TEST(TokenLimitFormTest, ReasoningFamiliesTakeTheCompletionLimit) {
  const struct {
    std::string model;
    TokenLimitForm form;
  } cases[] = {
      {"o1", TokenLimitForm::max_completion_tokens},
      {"o1-mini", TokenLimitForm::max_completion_tokens},
      {"o3-mini-2025-01-31", TokenLimitForm::max_completion_tokens},
      {"O4-Mini", TokenLimitForm::max_completion_tokens},
      {"gpt-5", TokenLimitForm::max_completion_tokens},
      {"GPT-5-nano", TokenLimitForm::max_completion_tokens},
      {"gpt-5.1", TokenLimitForm::max_completion_tokens},
      {"gpt-4o", TokenLimitForm::max_tokens},
      {"gpt-4.1-mini", TokenLimitForm::max_tokens},
      {"gpt-50", TokenLimitForm::max_completion_tokens},  // the rule is a prefix, nothing more
      {"o2", TokenLimitForm::max_tokens},
      {"gpt5", TokenLimitForm::max_tokens},
      {"local-model", TokenLimitForm::max_tokens},
      {" o1", TokenLimitForm::max_tokens},  // used as stored, not trimmed
      {"", TokenLimitForm::max_tokens},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(llm::token_limit_form_for(c.model), c.form) << c.model;
  }
}

TEST(TokenLimitFormTest, OnlyARefusedMemberOfTheSentFormAsksForTheOther) {
  constexpr auto kOld = TokenLimitForm::max_tokens;
  constexpr auto kNew = TokenLimitForm::max_completion_tokens;
  const struct {
    TokenLimitForm sent;
    std::string message;
    std::optional<TokenLimitForm> other;
  } cases[] = {
      {kOld,
       "Unsupported parameter: 'max_tokens' is not supported with this model. Use "
       "'max_completion_tokens' instead.",
       kNew},
      {kOld,
       "Unsupported value: 'temperature' does not support 0.2 with this model. Only the "
       "default (1) value is supported.",
       kNew},
      {kNew,
       "Unsupported parameter: 'max_completion_tokens' is not supported with this model. Use "
       "'max_tokens' instead.",
       kOld},
      {kNew, "Unrecognized request argument supplied: max_completion_tokens", kOld},
      // A value out of range is the user's to mend; the other form would not help.
      {kOld,
       "max_tokens is too large: 4000. This model supports at most 2048 completion tokens, "
       "whereas you provided 4000.",
       std::nullopt},
      // A member that was not sent cannot be the refused one.
      {kNew,
       "Unsupported parameter: 'max_tokens' is not supported with this model. Use "
       "'max_completion_tokens' instead.",
       std::nullopt},
      {kOld, "Unrecognized request argument supplied: max_completion_tokens", std::nullopt},
      {kOld, "Unsupported parameter: 'logprobs'", std::nullopt},
      {kOld, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(llm::form_after_refusal(c.sent, c.message), c.other) << c.message;
  }
}

}  // namespace
}  // namespace docextract
