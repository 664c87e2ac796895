#include "llm/gigachat_tokens.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace docextract::llm {

std::optional<std::string> GigaChatTokens::find(const std::string& entry) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  for (const Kept& kept : kept_) {
    if (kept.entry == entry && now < kept.good_until) return kept.token;
  }
  return std::nullopt;
}

void GigaChatTokens::store(const std::string& entry, const std::string& token,
                           Clock::time_point expires_at) {
  const Clock::time_point now = Clock::now();
  const Clock::time_point good_until =
      std::min(expires_at, now + kGigaChatTokenLife) - kGigaChatTokenMargin;
  std::lock_guard lock(mutex_);
  std::erase_if(kept_,
                [&](const Kept& kept) { return kept.entry == entry || kept.good_until <= now; });
  if (good_until <= now) return;
  if (kept_.size() >= kMaxGigaChatTokens) {
    kept_.erase(std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
      return a.good_until < b.good_until;
    }));
  }
  kept_.push_back({entry, token, good_until});
}

void GigaChatTokens::forget(const std::string& entry, const std::string& token) {
  std::lock_guard lock(mutex_);
  std::erase_if(kept_,
                [&](const Kept& kept) { return kept.entry == entry && kept.token == token; });
}

void GigaChatTokens::forget_all() {
  std::lock_guard lock(mutex_);
  kept_.clear();
}

GigaChatTokens& gigachat_tokens() {
  static GigaChatTokens tokens;
  return tokens;
}

std::string gigachat_token_entry(const std::string& oauth_url, const std::string& key,
                                 const std::string& scope) {
  // Lengths first, so that no two different triples give the same text.
  const std::string text = std::to_string(oauth_url.size()) + ":" + oauth_url +
                           std::to_string(scope.size()) + ":" + scope + key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("GigaChat: не удалось вычислить отпечаток ключа (SHA-256)");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace docextract::llm
