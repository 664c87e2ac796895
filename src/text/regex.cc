/*
 * Wraps ICU regular expressions behind UTF-8 strings. The constructor compiles the pattern once;
 * each match converts its input to UTF-16, runs a matcher of its own and copies the groups back as
 * UTF-8. Calls share only the compiled pattern, which matching does not change.
 */
#include "text/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace docextract::text {

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool case_insensitive) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  impl_->pattern.reset(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                     pattern.data(), static_cast<int32_t>(pattern.size()))),
                                 case_insensitive ? UREGEX_CASE_INSENSITIVE : 0, status));
  if (U_FAILURE(status) || !impl_->pattern) throw std::logic_error("bad built-in pattern");
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Regex::~Regex() = default;

std::optional<std::vector<std::string>> Regex::match(std::string_view input, Mode mode) const {
  // The matcher refers to this string instead of copying it, so the string must outlive it.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  bool found = false;
  switch (mode) {
    case Mode::anywhere:
      found = matcher->find(status);
      break;
    case Mode::at_start:
      found = matcher->lookingAt(status);
      break;
    case Mode::whole:
      found = matcher->matches(status);
      break;
  }
  if (!found || U_FAILURE(status)) return std::nullopt;
  std::vector<std::string> groups;
  // groupCount leaves out group 0, hence <=: a pattern with one group yields two entries.
  for (int32_t n = 0; n <= matcher->groupCount(); ++n) {
    std::string out;
    matcher->group(n, status).toUTF8String(out);
    groups.push_back(std::move(out));
  }
  return groups;
}

}  // namespace docextract::text
