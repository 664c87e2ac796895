#include "extraction/normalizers.h"

#include <string_view>

#include "text/unicode.h"

namespace docextract::extraction {
namespace {

// The text of a value worth normalising: a non-empty JSON string.
const std::string* non_empty_text(const Json& value) {
  if (!value.is_string()) return nullptr;
  const auto& text = value.get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

template <typename Keep>
std::u32string keep_only(std::u32string_view text, Keep keep) {
  std::u32string kept;
  for (char32_t c : text) {
    if (keep(c)) kept.push_back(c);
  }
  return kept;
}

std::u32string unicode_digits(std::string_view text) {
  return keep_only(text::to_u32(text), text::is_unicode_digit);
}

// True when `text` has exactly the digits and separators of `shape`, where "9" stands for
// any Unicode digit and every other character stands for itself.
bool has_shape(std::u32string_view text, std::u32string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == U'9' ? !text::is_unicode_digit(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

bool is_empty_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::array:
    case Json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

Json _clean_date(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return value;
  std::string trimmed = text::trim(*text);
  std::u32string date = text::to_u32(trimmed);
  if (has_shape(date, U"99/99/9999")) {
    date[2] = date[5] = U'.';
    return text::to_utf8(date);
  }
  if (has_shape(date, U"9999-99-99")) {
    std::u32string_view d(date);
    std::u32string result;
    result.append(d.substr(8, 2)).append(U".").append(d.substr(5, 2)).append(U".");
    result.append(d.substr(0, 4));
    return text::to_utf8(result);
  }
  return trimmed;
}

Json _clean_passport_number(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return value;
  return text::to_utf8(keep_only(text::to_u32(*text), text::is_ascii_digit));
}

Json _clean_phone(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return "";
  std::u32string digits = unicode_digits(*text);
  if (digits.size() == 11 && (digits[0] == U'8' || digits[0] == U'7')) {
    return "+7" + text::to_utf8(std::u32string_view(digits).substr(1));
  }
  if (digits.size() == 10) return "+7" + text::to_utf8(digits);
  return value;
}

Json _clean_inn(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return "";
  return text::to_utf8(unicode_digits(*text));
}

Json _clean_driver_license_number(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return value;
  std::string result;
  for (char32_t c : text::to_u32(*text)) {
    if (text::is_ascii_digit(c)) {
      result.push_back(static_cast<char>(c));
    } else if (text::is_ascii_letter(c)) {
      result.push_back(static_cast<char>(c >= U'a' ? c - U'a' + U'A' : c));
    }
  }
  return result;
}

Json _clean_department_code(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return value;
  auto keep = [](char32_t c) { return text::is_ascii_digit(c) || c == U'-'; };
  return text::to_utf8(keep_only(text::to_u32(*text), keep));
}

Json _clean_diploma_number(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return value;
  auto keep = [](char32_t c) { return text::is_word_char(c) || text::is_space(c); };
  return text::trim(text::to_utf8(keep_only(text::to_u32(*text), keep)));
}

Json _clean_place_of_birth(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return value;
  std::u32string collapsed;
  bool in_space = false;
  for (char32_t c : text::to_u32(*text)) {
    if (text::is_space(c)) {
      if (!in_space) collapsed.push_back(U' ');
      in_space = true;
    } else {
      collapsed.push_back(c);
      in_space = false;
    }
  }
  std::u32string place = text::to_u32(text::trim(text::to_utf8(collapsed)));
  size_t end = place.size();
  while (end > 0 &&
         std::u32string_view(U".,; ").find(place[end - 1]) != std::u32string_view::npos) {
    --end;
  }
  place.resize(end);
  return text::to_utf8(place);
}

std::optional<PatentNumberSplit> _split_patent_number_and_inn(const Json& value) {
  const std::string* text = non_empty_text(value);
  if (text == nullptr) return std::nullopt;
  std::string_view whole(*text);
  size_t first_slash = whole.find('/');
  if (first_slash == std::string_view::npos) return std::nullopt;
  std::string_view second = whole.substr(first_slash + 1);
  second = second.substr(0, second.find('/'));  // further pieces are ignored

  PatentNumberSplit split{text::trim(whole.substr(0, first_slash)), std::nullopt};
  std::string inn = text::to_utf8(unicode_digits(second));
  if (!inn.empty()) split.inn = std::move(inn);
  return split;
}

}  // namespace docextract::extraction
