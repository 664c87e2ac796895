// The record under check: paths of its fields and its values read as texts and amounts.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "extraction/check_rules.h"
#include "extraction/normalizers.h"
#include "text/unicode.h"

namespace docextract::extraction::checks {
namespace {

// Whole numbers written as JSON fractions (1234567890.0) stay exact below this.
constexpr double kLargestWholeFraction = 1e15;

// Units that may follow an amount or a rate.
constexpr std::string_view kNumberSuffixes[] = {"%", "₽", "руб.", "руб", "р."};

std::string_view without_suffix(std::string_view text) {
  for (std::string_view suffix : kNumberSuffixes) {
    if (text.ends_with(suffix)) return text.substr(0, text.size() - suffix.size());
  }
  return text;
}

// "1234,50", "1.234,50", "1,234.50", "1,234,567" → "1234.50", "1234.50", "1234.50",
// "1234567": of a comma and a dot the later is the decimal separator; a separator that occurs
// more than once groups thousands.
std::optional<std::string> plain_decimal(std::string_view text) {
  const size_t comma = text.rfind(',');
  const size_t dot = text.rfind('.');
  char decimal = 0;
  if (comma != std::string_view::npos && dot != std::string_view::npos) {
    decimal = comma > dot ? ',' : '.';
  } else if (comma != std::string_view::npos) {
    decimal = text.find(',') == comma ? ',' : 0;
  } else if (dot != std::string_view::npos) {
    decimal = text.find('.') == dot ? '.' : 0;
  }
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (i == 0 && (c == '-' || c == '+'))) {
      if (c != '+') plain.push_back(c);
    } else if (c == decimal) {
      plain.push_back('.');
    } else if (c != ',' && c != '.') {
      return std::nullopt;
    }
  }
  return plain;
}

std::optional<double> read_number(std::string_view text) {
  const std::optional<std::string> plain = plain_decimal(without_suffix(text));
  if (!plain || plain->empty()) return std::nullopt;
  double value = 0;
  const char* end = plain->data() + plain->size();
  const auto [stop, error] = std::from_chars(plain->data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<CheckedRecord> CheckedRecord::member(std::string_view key) const {
  if (!record_.is_object()) return std::nullopt;
  const auto found = record_.find(key);
  if (found == record_.end() || !found->is_object()) return std::nullopt;
  return CheckedRecord(*found, path_of(key), warnings_);
}

CheckedRecord CheckedRecord::element(std::string_view key, size_t index) const {
  return CheckedRecord(record_.at(std::string(key)).at(index),
                       path_of(key) + "." + std::to_string(index), warnings_);
}

std::string CheckedRecord::path_of(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::optional<std::string> CheckedRecord::text(std::string_view key) const {
  if (!record_.is_object()) return std::nullopt;
  const auto found = record_.find(key);
  if (found == record_.end() || is_empty_value(*found)) return std::nullopt;
  const Json& value = *found;
  if (value.is_string()) {
    std::string trimmed = text::trim(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number == std::floor(number) && std::fabs(number) < kLargestWholeFraction) {
      return std::to_string(static_cast<std::int64_t>(number));
    }
  }
  return std::nullopt;
}

std::optional<double> CheckedRecord::number(std::string_view key) const {
  if (!record_.is_object()) return std::nullopt;
  const auto found = record_.find(key);
  if (found == record_.end()) return std::nullopt;
  const std::optional<double> value = number_value(*found);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

void CheckedRecord::warn(std::string_view key, std::string_view message, WarningKind kind) const {
  warnings_.push_back({path_of(key), std::string(message), kind});
}

std::optional<double> number_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return read_number(without_spaces(value.get_ref<const std::string&>()));
  return std::nullopt;
}

std::string without_spaces(std::string_view text) {
  std::string kept;
  for (char32_t c : text::to_u32(text)) {
    if (!text::is_space(c)) text::append_utf8(kept, c);
  }
  return kept;
}

bool is_digits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace docextract::extraction::checks
