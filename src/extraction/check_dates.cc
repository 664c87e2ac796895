// Dates: written DD.MM.YYYY as the records carry them, a day of the calendar, not before
// 1900 and not in the future; documents issued at an age their holder may have them; work
// periods that end after they begin.
#include <algorithm>
#include <array>
#include <vector>

#include "extraction/check_rules.h"

namespace docextract::extraction::checks {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

constexpr std::string_view kDateForm = "Дата должна быть записана как ДД.ММ.ГГГГ — проверьте дату";
constexpr std::string_view kNoSuchDay = "Такой даты нет в календаре — проверьте день и месяц";
constexpr std::string_view kTooEarly = "Дата раньше 1900 года — проверьте год";
constexpr std::string_view kFuture = "Дата ещё не наступила — проверьте дату";
constexpr std::string_view kPeriodOrder =
    "Период работы кончается раньше, чем начинается — проверьте даты";

constexpr year kEarliestYear{1900};
constexpr size_t kDateLength = 10;  // DD.MM.YYYY

// Month names as dates write them ("5 марта 2024 г."), in the order of the months.
constexpr std::array<std::string_view, 12> kMonthNames{"января",   "февраля", "марта",  "апреля",
                                                       "мая",      "июня",    "июля",   "августа",
                                                       "сентября", "октября", "ноября", "декабря"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int small_number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// A date of the calendar or not (ok() false); the day, month and year as written.
year_month_day date_of(int d, int m, int y) {
  return year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)};
}

// DD.MM.YYYY at `at` of `text`, not glued to further digits on either side.
std::optional<year_month_day> numeric_date_at(std::string_view text, size_t at) {
  const std::string_view date = text.substr(at, kDateLength);
  if (date.size() != kDateLength || date[2] != '.' || date[5] != '.') return std::nullopt;
  constexpr std::array<size_t, 8> kDigitPositions{0, 1, 3, 4, 6, 7, 8, 9};
  for (size_t i : kDigitPositions) {
    if (!is_digit(date[i])) return std::nullopt;
  }
  if (at > 0 && is_digit(text[at - 1])) return std::nullopt;
  if (at + kDateLength < text.size() && is_digit(text[at + kDateLength])) return std::nullopt;
  return date_of(small_number(date.substr(0, 2)), small_number(date.substr(3, 2)),
                 small_number(date.substr(6)));
}

// A year mark that may follow a date: "г", "г.", "года".
bool is_year_mark(std::string_view rest) {
  return rest.empty() || rest == "г" || rest == "г." || rest == "года";
}

// "5 марта 2024", "«05» марта 2024 г.", also with the day in quotes.
std::optional<year_month_day> worded_date(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (words.size() < 3 || words.size() > 4 || !is_year_mark(words.size() == 4 ? words[3] : "")) {
    return std::nullopt;
  }
  std::string_view day_word = words[0];
  for (std::string_view quote : {"«", "\""}) {
    if (day_word.starts_with(quote)) day_word.remove_prefix(quote.size());
  }
  for (std::string_view quote : {"»", "\""}) {
    if (day_word.ends_with(quote)) day_word.remove_suffix(quote.size());
  }
  const bool day_ok = (day_word.size() == 1 || day_word.size() == 2) && is_digit(day_word[0]) &&
                      is_digit(day_word.back());
  if (!day_ok || !is_digits(words[2], 4)) return std::nullopt;
  for (size_t m = 0; m < kMonthNames.size(); ++m) {
    if (words[1] == kMonthNames[m]) {
      return date_of(small_number(day_word), static_cast<int>(m) + 1, small_number(words[2]));
    }
  }
  return std::nullopt;
}

// The date written in a field, when the field is a date of a form the checks read.
std::optional<year_month_day> read_date(std::string_view text, DateForm form) {
  if (text.size() == kDateLength) return numeric_date_at(text, 0);
  if (form == DateForm::required) return std::nullopt;
  if (text.size() > kDateLength && text[kDateLength] == ' ' &&
      is_year_mark(text.substr(kDateLength + 1))) {
    return numeric_date_at(text, 0);
  }
  return worded_date(text);
}

// The message for a date that is not sound, or nothing.
std::optional<std::string_view> fault_of(const year_month_day& date, year_month_day today) {
  if (!date.ok()) return kNoSuchDay;
  if (date.year() < kEarliestYear) return kTooEarly;
  if (date > today) return kFuture;
  return std::nullopt;
}

}  // namespace

std::optional<year_month_day> check_date(const CheckedRecord& record, std::string_view key,
                                         DateForm form, year_month_day today) {
  const std::optional<std::string> text = record.text(key);
  if (!text) return std::nullopt;
  const std::optional<year_month_day> date = read_date(*text, form);
  if (!date) {
    if (form == DateForm::required) record.warn(key, kDateForm);
    return std::nullopt;
  }
  if (const auto fault = fault_of(*date, today)) {
    record.warn(key, *fault);
    return std::nullopt;
  }
  return date;
}

void check_age_at_issue(const CheckedRecord& record, std::string_view issue_key,
                        std::optional<year_month_day> birth, std::optional<year_month_day> issue,
                        int years, std::string_view message) {
  if (!birth || !issue) return;
  year_month_day coming_of_age = *birth + std::chrono::years{years};
  if (!coming_of_age.ok()) {  // born on 29 February: the last day of February
    coming_of_age = coming_of_age.year() / coming_of_age.month() / std::chrono::last;
  }
  if (*issue < coming_of_age) record.warn(issue_key, message);
}

void check_period(const CheckedRecord& record, std::string_view key, year_month_day today) {
  const std::optional<std::string> text = record.text(key);
  if (!text) return;
  std::vector<year_month_day> dates;
  for (size_t at = 0; at + kDateLength <= text->size(); ++at) {
    const std::optional<year_month_day> date = numeric_date_at(*text, at);
    if (!date) continue;
    if (const auto fault = fault_of(*date, today)) {
      record.warn(key, *fault);
      return;
    }
    dates.push_back(*date);
    at += kDateLength - 1;
  }
  if (dates.size() == 2 && dates[1] < dates[0]) record.warn(key, kPeriodOrder);
}

}  // namespace docextract::extraction::checks
