// Regular expressions with Unicode character classes ("\d" is any decimal digit) and
// case-insensitive matching that knows Cyrillic, over UTF-8 text.
//
//   static const text::Regex year("(\\d{4})");
//   if (auto groups = year.match(input, text::Regex::Mode::whole)) use((*groups)[1]);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docextract::text {

class Regex {
 public:
  enum class Mode { anywhere, at_start, whole };

  // Throws std::logic_error when `pattern` does not compile (patterns are the program's own).
  explicit Regex(std::string_view pattern, bool case_insensitive = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The whole match and its groups (index 0 is the whole match; a group that took no part is
  // ""), or nothing when the pattern does not match `input` in the given way. Safe to call
  // from several threads at once.
  std::optional<std::vector<std::string>> match(std::string_view input, Mode mode) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace docextract::text
