#include "llm/token_limit_form.h"

#include <algorithm>
#include <array>
#include <string>

namespace docextract::llm {
namespace {

std::string ascii_lowered(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

constexpr std::array<std::string_view, 4> kCompletionLimitModelPrefixes = {"o1", "o3", "o4",
                                                                           "gpt-5"};

// Words with which services say that a member is not accepted at all.
constexpr std::array<std::string_view, 7> kRefusalWords = {
    "unsupported", "not supported", "does not support", "unrecognized",
    "unknown",     "not allowed",   "not permitted"};

struct NamedMember {
  std::string_view name;
  TokenLimitForm sent_in;
};
constexpr std::array<NamedMember, 3> kFormMembers = {{
    {"max_completion_tokens", TokenLimitForm::max_completion_tokens},
    {"max_tokens", TokenLimitForm::max_tokens},
    {"temperature", TokenLimitForm::max_tokens},
}};

}  // namespace

TokenLimitForm token_limit_form_for(std::string_view model) {
  const std::string name = ascii_lowered(model);
  for (std::string_view prefix : kCompletionLimitModelPrefixes) {
    if (name.starts_with(prefix)) return TokenLimitForm::max_completion_tokens;
  }
  return TokenLimitForm::max_tokens;
}

std::optional<TokenLimitForm> form_after_refusal(TokenLimitForm sent, std::string_view message) {
  const std::string text = ascii_lowered(message);
  const bool refuses =
      std::any_of(kRefusalWords.begin(), kRefusalWords.end(),
                  [&](std::string_view word) { return text.find(word) != std::string::npos; });
  if (!refuses) return std::nullopt;
  // The member named first is the refused one ("'max_tokens' is not supported… Use
  // 'max_completion_tokens' instead").
  const NamedMember* first = nullptr;
  size_t first_at = std::string::npos;
  for (const NamedMember& member : kFormMembers) {
    const size_t at = text.find(member.name);
    if (at < first_at) {
      first_at = at;
      first = &member;
    }
  }
  if (first == nullptr || first->sent_in != sent) return std::nullopt;
  return sent == TokenLimitForm::max_tokens ? TokenLimitForm::max_completion_tokens
                                            : TokenLimitForm::max_tokens;
}

}  // namespace docextract::llm
