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
#include "extraction/type_normalizers.h"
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

// A text value of an entry, trimmed, with each run of whitespace as one blank; "" when the
// entry has none.
std::string field_text(const Json& entry, const char* field) {
  const auto value = entry.find(field);
  if (value == entry.end() || !value->is_string()) return {};
  std::u32string text;
  for (const char32_t c : text::to_u32(text::trim(value->get_ref<const std::string&>()))) {
    if (!text::is_space(c)) {
      text += c;
    } else if (text.back() != U' ') {
      text += U' ';
    }
  }
  return text::to_utf8(text);
}

// The day a period begins, as written at its start ("" when it starts with no date).
std::string start_day(const std::string& period) {
  auto m = leading_day_month_year().match(period, Mode::at_start);
  return m ? (*m)[0] : std::string();
}

// Whether a period names the day its employment ended (a second date after the first).
bool has_end_day(const std::string& period) {
  static const text::Regex two_days("\\d{2}\\.\\d{2}\\.\\d{4}.*\\d{2}\\.\\d{2}\\.\\d{4}");
  return two_days.match(period, Mode::anywhere).has_value();
}

// One name holds the other, as a name cut at a page break holds its beginning.
bool same_place(const std::string& a, const std::string& b) {
  return a.empty() || b.empty() || a.starts_with(b) || b.starts_with(a);
}

// Whether `later` repeats the place of work of `earlier`: the same period and place, or the
// same first day and a place one of them holds whole (an entry cut across two pages, or read
// from both).
bool repeats(const Json& earlier, const Json& later) {
  const std::string period_a = field_text(earlier, "период_работы");
  const std::string period_b = field_text(later, "период_работы");
  const std::string place_a = field_text(earlier, "место_работы");
  const std::string place_b = field_text(later, "место_работы");
  if (period_a == period_b && place_a == place_b) return true;
  const std::string day = start_day(period_a);
  if (!day.empty() && day == start_day(period_b)) return same_place(place_a, place_b);
  return place_a == place_b && !place_a.empty() && (period_a.empty() || period_b.empty());
}

// `kept` takes what `repeat` knows better: the longer name, and a period that ends on a day
// (or any period, for one that had none).
void merge_into(Json& kept, const Json& repeat) {
  const std::string place = field_text(repeat, "место_работы");
  if (place.size() > field_text(kept, "место_работы").size()) kept["место_работы"] = place;
  const std::string period = field_text(repeat, "период_работы");
  const std::string own = field_text(kept, "период_работы");
  if (!period.empty() && (own.empty() || (has_end_day(period) && !has_end_day(own)))) {
    kept["период_работы"] = period;
  }
}

}  // namespace

void merge_repeated_places(Json& record) {
  auto places = record.find("места_работы");
  if (places == record.end() || !places->is_array()) return;
  Json kept = Json::array();
  for (Json& entry : *places) {
    if (!entry.is_object()) {
      kept.push_back(std::move(entry));
      continue;
    }
    const auto earlier = std::find_if(kept.begin(), kept.end(), [&](const Json& other) {
      return other.is_object() && repeats(other, entry);
    });
    if (earlier == kept.end()) {
      kept.push_back(std::move(entry));
    } else {
      merge_into(*earlier, entry);
    }
  }
  *places = std::move(kept);
}

void normalize_etk_pages(Json& record) {
  merge_repeated_places(record);
  normalize_etk(record);
}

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

// A book read page by page may name a place of work on two pages: it is kept once.
ExtractionResult AIService::extract_etk(const std::string& file_path) const {
  return extraction::run_pipeline(
      *this, file_path, "etk",
      max_pages > 0 ? extraction::normalize_etk_pages : extraction::normalize_etk);
}

}  // namespace docextract::service
