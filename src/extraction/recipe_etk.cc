// The electronic work-record book: the workplaces come back trimmed and ordered newest
// first, current employments at the top.
//
// The model is expected to return a list of objects with text values. Anything else is kept
// as it came: an entry that is not an object, or has no text period, stays in the list and
// is ordered by the key "9999.99.99" (the key of an empty period), so it sits with the
// current employments; values that are not text are not trimmed; a "места_работы" that is
// not a list is left alone.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "extraction/pipeline.h"
#include "extraction/recipes.h"
#include "llm/ai_service.h"
#include "text/unicode.h"

namespace docextract {
namespace {

constexpr const char* kNoDate = "9999.99.99";

std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, status));
  if (U_FAILURE(status) || !compiled) throw std::logic_error("bad built-in pattern");
  return compiled;
}

// Markers of an employment that has not ended, found anywhere in the period.
const icu::RegexPattern& current_marker() {
  static const auto pattern = compile(
      "по настоящее время|по н\\.в\\.|н\\.в\\.|по наст\\. время|по нв|нв|по н/в|н/в|"
      "по сегодня|текущее время",
      UREGEX_CASE_INSENSITIVE);
  return *pattern;
}

// "\d" is any Unicode decimal digit.
const icu::RegexPattern& leading_day_month_year() {
  static const auto pattern = compile("(\\d{2})\\.(\\d{2})\\.(\\d{4})");
  return *pattern;
}
const icu::RegexPattern& month_year() {
  static const auto pattern = compile("(\\d{2})\\.(\\d{4})");
  return *pattern;
}
const icu::RegexPattern& year_only() {
  static const auto pattern = compile("\\d{4}");
  return *pattern;
}

struct Match {
  std::unique_ptr<icu::RegexMatcher> matcher;
  bool found = false;

  std::string group(int n) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    matcher->group(n, status).toUTF8String(out);
    return out;
  }
};

enum class Mode { kAnywhere, kAtStart, kWhole };

Match match(const icu::RegexPattern& pattern, const icu::UnicodeString& input, Mode mode) {
  UErrorCode status = U_ZERO_ERROR;
  Match result{std::unique_ptr<icu::RegexMatcher>(pattern.matcher(input, status))};
  if (U_FAILURE(status) || !result.matcher) return result;
  switch (mode) {
    case Mode::kAnywhere:
      result.found = result.matcher->find(status);
      break;
    case Mode::kAtStart:
      result.found = result.matcher->lookingAt(status);
      break;
    case Mode::kWhole:
      result.found = result.matcher->matches(status);
      break;
  }
  result.found = result.found && U_SUCCESS(status);
  return result;
}

std::string sort_key(const Json& entry) {
  if (entry.is_object()) {
    auto period = entry.find("период_работы");
    if (period != entry.end()) return _extract_start_date(*period);
  }
  return _extract_start_date(Json(""));
}

}  // namespace

std::string _extract_start_date(const Json& period) {
  if (!period.is_string() || period.get_ref<const std::string&>().empty()) return kNoDate;
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(text::trim(period.get_ref<const std::string&>()));

  if (match(current_marker(), input, Mode::kAnywhere).found) return kNoDate;
  if (Match m = match(leading_day_month_year(), input, Mode::kAtStart); m.found) {
    return m.group(3) + "." + m.group(2) + "." + m.group(1);
  }
  if (Match m = match(month_year(), input, Mode::kWhole); m.found) {
    return m.group(2) + "." + m.group(1) + ".01";
  }
  if (Match m = match(year_only(), input, Mode::kWhole); m.found) return m.group(0) + ".01.01";
  return kNoDate;
}

namespace extraction {

void normalize_etk(Json& record) {
  auto places = record.find("места_работы");
  if (places == record.end() || !places->is_array()) return;

  struct Keyed {
    std::string key;
    Json entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(places->size());
  for (Json& entry : *places) {
    if (entry.is_object()) {
      for (const char* field : {"период_работы", "место_работы"}) {
        auto value = entry.find(field);
        if (value != entry.end() && value->is_string()) {
          *value = text::trim(value->get_ref<const std::string&>());
        }
      }
    }
    std::string key = sort_key(entry);
    keyed.push_back({std::move(key), std::move(entry)});
  }
  // Newest first; std::string compares bytes as unsigned, which for UTF-8 is code-point order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
  Json sorted = Json::array();
  for (Keyed& item : keyed) sorted.push_back(std::move(item.entry));
  *places = std::move(sorted);
}

}  // namespace extraction

ExtractionResult AIService::extract_etk(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, _get_etk_prompt(), extraction::normalize_etk);
}

}  // namespace docextract
