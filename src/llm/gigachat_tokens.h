// Access tokens of the GigaChat service, kept in this process's memory (never on disk) so that
// documents sent one after another share one token instead of asking for one each. A token is
// kept per service address, authorisation key and scope until shortly before it expires; the
// key itself is not kept, only a digest of it.
//
//   const std::string entry = gigachat_token_entry(oauth_url, key, scope);
//   if (auto token = gigachat_tokens().find(entry)) { /* use it */ }
//   gigachat_tokens().store(entry, token, expires_at);
//   gigachat_tokens().forget(entry, token);  // the service refused it (401)
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace docextract::llm {

// The service issues tokens for 30 minutes; one is not used in its last minute, so that a
// request begun with it does not outlive it.
inline constexpr std::chrono::minutes kGigaChatTokenLife{30};
inline constexpr std::chrono::minutes kGigaChatTokenMargin{1};
// Tokens kept at once (one per key and scope in use; a new one pushes out the oldest).
inline constexpr size_t kMaxGigaChatTokens = 16;

class GigaChatTokens {
 public:
  using Clock = std::chrono::system_clock;

  // The token kept for `entry` that is still good at least kGigaChatTokenMargin, or nothing.
  std::optional<std::string> find(const std::string& entry);
  // Keeps `token` for `entry` until kGigaChatTokenMargin before `expires_at` (at most
  // kGigaChatTokenLife from now); a token that is about to expire is not kept.
  void store(const std::string& entry, const std::string& token, Clock::time_point expires_at);
  // Drops the token kept for `entry` if it is still `token` (another request may have renewed
  // it meanwhile).
  void forget(const std::string& entry, const std::string& token);
  // Drops every token (tests that begin with none kept).
  void forget_all();

 private:
  struct Kept {
    std::string entry;
    std::string token;
    Clock::time_point good_until;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;  // guarded by mutex_
};

// The tokens of this process.
GigaChatTokens& gigachat_tokens();

// The name under which a token is kept: a SHA-256 digest of the service address, the scope and
// the authorisation key.
std::string gigachat_token_entry(const std::string& oauth_url, const std::string& key,
                                 const std::string& scope);

}  // namespace docextract::llm
