// For the field-check tests: made-up identifiers with correct check digits, computed here by
// the published rules; the few public numbers of a large bank that anchor them; the fixed
// "today" of the tests and a readable form of the warnings.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/checks.h"

namespace docextract::extraction::test_data {

// A large bank's public details.
inline constexpr std::string_view kBankInn = "7707083893";
inline constexpr std::string_view kBankKpp = "773601001";
inline constexpr std::string_view kBankOgrn = "1027700132195";
inline constexpr std::string_view kBankBik = "044525225";
inline constexpr std::string_view kBankCorrAccount = "30101810400000000225";
// The worked example of the SNILS rule.
inline constexpr std::string_view kExampleSnils = "112-233-445 95";

inline int digit_at(std::string_view digits, size_t i) { return digits[i] - '0'; }
inline char as_char(int digit) { return static_cast<char>('0' + digit); }

template <size_t N>
char inn_digit(std::string_view digits, const std::array<int, N>& weights) {
  int sum = 0;
  for (size_t i = 0; i < N; ++i) sum += digit_at(digits, i) * weights[i];
  return as_char(sum % 11 % 10);
}

// An organisation's INN: nine digits and their check digit.
inline std::string inn10(std::string_view nine) {
  return std::string(nine) + inn_digit(nine, std::array{2, 4, 10, 3, 5, 9, 4, 6, 8});
}

// A person's INN: ten digits and their two check digits.
inline std::string inn12(std::string_view ten) {
  std::string inn(ten);
  inn += inn_digit(inn, std::array{7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
  inn += inn_digit(inn, std::array{3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
  return inn;
}

// OGRN (12 digits given, remainder by 11) or OGRNIP (14 digits given, remainder by 13).
inline std::string ogrn(std::string_view stem) {
  std::uint64_t value = 0;
  for (char c : stem) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  const std::uint64_t divisor = stem.size() == 12 ? 11 : 13;
  return std::string(stem) + as_char(static_cast<int>(value % divisor % 10));
}

// SNILS written "XXX-XXX-XXX YY" for nine digits.
inline std::string snils(std::string_view nine) {
  int sum = 0;
  for (size_t i = 0; i < 9; ++i) sum += digit_at(nine, i) * static_cast<int>(9 - i);
  int check = sum < 100 ? sum : sum % 101;
  if (check == 100) check = 0;
  std::string written = std::string(nine.substr(0, 3)) + "-" + std::string(nine.substr(3, 3)) +
                        "-" + std::string(nine.substr(6, 3)) + " ";
  written += as_char(check / 10);
  written += as_char(check % 10);
  return written;
}

// A 20-digit account at the bank `bik`: eight digits, the control key, eleven digits. The key
// makes the weighted sum of bank code and account (weights 7, 1, 3) a multiple of 10; the
// bank code is the BIK's last three digits, or "0" and its fifth and sixth for a
// correspondent account.
inline std::string account(std::string_view bik, std::string_view first8, std::string_view last11,
                           bool correspondent = false) {
  std::string code(correspondent ? "0" : "");
  code.append(correspondent ? bik.substr(4, 2) : bik.substr(6, 3));
  const std::string digits = code + std::string(first8) + "0" + std::string(last11);
  constexpr std::array<int, 3> kWeights{7, 1, 3};
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) sum += digit_at(digits, i) * kWeights[i % 3] % 10;
  return std::string(first8) + as_char(sum % 10 * 3 % 10) + std::string(last11);
}

// The same digits with the one at `position` changed by one (9 becomes 0).
inline std::string with_changed_digit(std::string digits, size_t position) {
  digits[position] = as_char((digit_at(digits, position) + 1) % 10);
  return digits;
}

inline std::string with_changed_last_digit(const std::string& digits) {
  return with_changed_digit(digits, digits.size() - 1);
}

inline constexpr std::chrono::year_month_day kToday = std::chrono::year{2025} / 6 / 15;

// One warning as listed: "field: message" and a line feed.
inline std::string warned(std::string_view field, std::string_view message) {
  return std::string(field) + ": " + std::string(message) + "\n";
}

// The warnings, one line each, in order: a failed comparison shows them all.
inline std::string listed(const std::vector<FieldWarning>& warnings) {
  std::string lines;
  for (const FieldWarning& warning : warnings) lines += warned(warning.field, warning.message);
  return lines;
}

// The warnings of `data` as document type `type` on kToday, listed.
inline std::string warnings_of(std::string_view type, const Json& data) {
  return listed(check_record(type, data, kToday));
}

}  // namespace docextract::extraction::test_data
