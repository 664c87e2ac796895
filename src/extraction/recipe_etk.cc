// The electronic work-record book: the workplaces come back trimmed and ordered newest
// first, current employments at the top.
//
// The model is expected to return a list of objects with text values. Anything else is kept
// as it came: an entry that is not an object, or has no text period, stays in the list and
// is ordered by the key "9999.99.99" (the key of an empty period), so it sits with the
// current employments; values that are not text are not trimmed; a "места_работы" that is
// not a list is left alone.
#include <algorithm>
#include <utility>
#include <vector>

#include "extraction/pipeline.h"
#include "extraction/recipes.h"
#include "service/ai_service.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace docextract::extraction {
namespace {

constexpr const char* kNoDate = "9999.99.99";

// Markers of an employment that has not ended, found anywhere in the period.
const text::Regex& current_marker() {
  static const text::Regex pattern(
      "по настоящее время|по н\\.в\\.|н\\.в\\.|по наст\\. время|по нв|нв|по н/в|н/в|"
      "по сегодня|текущее время",
      /*case_insensitive=*/true);
  return pattern;
}

// "\d" is any Unicode decimal digit.
const text::Regex& leading_day_month_year() {
  static const text::Regex pattern("(\\d{2})\\.(\\d{2})\\.(\\d{4})");
  return pattern;
}
const text::Regex& month_year() {
  static const text::Regex pattern("(\\d{2})\\.(\\d{4})");
  return pattern;
}
const text::Regex& year_only() {
  static const text::Regex pattern("\\d{4}");
  return pattern;
}

using Mode = text::Regex::Mode;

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
  const std::string input = text::trim(period.get_ref<const std::string&>());

  if (current_marker().match(input, Mode::anywhere)) return kNoDate;
  if (auto m = leading_day_month_year().match(input, Mode::at_start)) {
    return (*m)[3] + "." + (*m)[2] + "." + (*m)[1];
  }
  if (auto m = month_year().match(input, Mode::whole)) return (*m)[2] + "." + (*m)[1] + ".01";
  if (auto m = year_only().match(input, Mode::whole)) return (*m)[0] + ".01.01";
  return kNoDate;
}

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

}  // namespace docextract::extraction

namespace docextract::service {

ExtractionResult AIService::extract_etk(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, _get_etk_prompt(), extraction::normalize_etk);
}

}  // namespace docextract::service
