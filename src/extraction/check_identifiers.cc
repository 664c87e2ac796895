// Russian identifiers: the check digits of INN, OGRN, OGRNIP and SNILS, the shapes of KPP,
// passport numbers and department codes.
#include <array>
#include <cstdint>

#include "extraction/check_rules.h"

namespace docextract::extraction::checks {
namespace {

// Reads one field of a record at a time, returns quietly when it is not filled, and adds at most
// one warning per field. The shape is tested first, since the check-digit arithmetic needs ASCII
// digits of a known length. A wrong shape is warned with the default kind, a failed check digit
// with WarningKind::check_digit. The public predicates repeat the length test, so they can be
// called on their own and give false for other input.
constexpr std::string_view kInnLength =
    "ИНН должен состоять из 10 цифр (организация) или 12 цифр (индивидуальный "
    "предприниматель) — проверьте номер";
constexpr std::string_view kPersonInnLength =
    "ИНН физического лица должен состоять из 12 цифр — проверьте номер";
constexpr std::string_view kInnCheck = "Контрольное число ИНН не сходится — проверьте цифры";
constexpr std::string_view kKppShape =
    "КПП должен состоять из 9 знаков: 4 цифры, 2 цифры или заглавные латинские буквы, 3 цифры "
    "— проверьте номер";
constexpr std::string_view kOgrnLength =
    "ОГРН должен состоять из 13 цифр (ОГРНИП индивидуального предпринимателя — из 15) — "
    "проверьте номер";
constexpr std::string_view kOgrnCheck = "Контрольная цифра ОГРН не сходится — проверьте цифры";
constexpr std::string_view kOgrnipCheck = "Контрольная цифра ОГРНИП не сходится — проверьте цифры";
constexpr std::string_view kSnilsLength = "СНИЛС должен состоять из 11 цифр — проверьте номер";
constexpr std::string_view kSnilsCheck = "Контрольное число СНИЛС не сходится — проверьте цифры";
constexpr std::string_view kPassportShape =
    "Серия и номер паспорта — это 10 цифр: 4 цифры серии и 6 цифр номера — проверьте номер";
constexpr std::string_view kDepartmentShape =
    "Код подразделения должен иметь вид 123-456 — проверьте код";

// SNILS numbers up to 001-001-998 were issued before check numbers were: none to compare.
constexpr std::uint64_t kLastSnilsWithoutCheck = 1001998;

// Holds only for '0' to '9', so callers pass text that is_digits has accepted.
int digit(char c) { return c - '0'; }

// (Σ digit × weight) mod 11 mod 10 over the first weights.size() digits.
template <size_t N>
int weighted_check(std::string_view digits, const std::array<int, N>& weights) {
  int sum = 0;
  // Reads N digits without a bounds check, so the text must have at least N.
  for (size_t i = 0; i < N; ++i) sum += digit(digits[i]) * weights[i];
  return sum % 11 % 10;
}

// The longest input here, the 14 leading digits of an OGRNIP, needs more than 32 bits.
std::uint64_t digits_value(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(digit(c));
  return value;
}

// The text with blanks and hyphens removed, as in "123-456-789 01".
std::string without_blanks_and_hyphens(std::string_view text) {
  std::string kept;
  for (char c : without_spaces(text)) {
    // Only the ASCII hyphen is dropped; a typographic dash stays and makes the digit test fail.
    if (c != '-') kept.push_back(c);
  }
  return kept;
}

bool is_kpp_middle(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// For 1234567894 the weighted sum of the first nine digits is 279, and 279 mod 11 is 4, the tenth
// digit. With 12 digits the second check digit also covers the first: 123456789047 gives 257 mod
// 11 = 4, then 282 mod 11 = 7.
bool inn_check_digits_match(std::string_view digits) {
  constexpr std::array<int, 9> kTen{2, 4, 10, 3, 5, 9, 4, 6, 8};
  constexpr std::array<int, 10> kEleventh{7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
  constexpr std::array<int, 11> kTwelfth{3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
  if (is_digits(digits, 10)) return weighted_check(digits, kTen) == digit(digits[9]);
  if (is_digits(digits, 12)) {
    return weighted_check(digits, kEleventh) == digit(digits[10]) &&
           weighted_check(digits, kTwelfth) == digit(digits[11]);
  }
  return false;
}

bool ogrn_check_digit_matches(std::string_view digits) {
  // The remainder by 11 can be 10, which the final mod 10 turns into 0: 100000000000 leaves 10, so
  // 1000000000000 matches.
  if (is_digits(digits, 13))
    return digits_value(digits.substr(0, 12)) % 11 % 10 == digits_value(digits.substr(12));
  // The 15-digit form divides by 13, so remainders 10 to 12 become 0 to 2.
  if (is_digits(digits, 15))
    return digits_value(digits.substr(0, 14)) % 13 % 10 == digits_value(digits.substr(14));
  return false;
}

bool snils_check_number_matches(std::string_view digits) {
  if (!is_digits(digits, 11)) return false;
  // Compares the first nine digits as a number, limit included; up to there any last two digits
  // pass.
  if (digits_value(digits.substr(0, 9)) <= kLastSnilsWithoutCheck) return true;
  int sum = 0;
  // Weights run from 9 down to 1: 112-233-445 sums to 95, so its check number is 95.
  for (size_t i = 0; i < 9; ++i) sum += digit(digits[i]) * static_cast<int>(9 - i);
  // Sums of 100 and 101 both give 0, written "00"; so does 201, whose remainder by 101 is 100.
  const int check = sum < 100 ? sum : sum % 101 % 100;
  return check == static_cast<int>(digits_value(digits.substr(9)));
}

void check_inn(const CheckedRecord& record, std::string_view key, InnHolder holder) {
  const std::optional<std::string> text = record.text(key);
  if (!text) return;
  const std::string inn = without_spaces(*text);
  const bool person_length = is_digits(inn, 12);
  // A 10-digit number is a length fault for a person, even if its check digit matches.
  if (holder == InnHolder::person && !person_length) {
    record.warn(key, kPersonInnLength);
  } else if (!person_length && !is_digits(inn, 10)) {
    record.warn(key, kInnLength);
  } else if (!inn_check_digits_match(inn)) {
    record.warn(key, kInnCheck, WarningKind::check_digit);
  }
}

void check_kpp(const CheckedRecord& record, std::string_view key) {
  const std::optional<std::string> text = record.text(key);
  if (!text) return;
  const std::string kpp = without_spaces(*text);
  // The size test must come first: on a shorter text the indexing and substr(6) would run past the
  // end.
  const bool shaped = kpp.size() == 9 && is_digits(std::string_view(kpp).substr(0, 4), 4) &&
                      is_kpp_middle(kpp[4]) && is_kpp_middle(kpp[5]) &&
                      is_digits(std::string_view(kpp).substr(6), 3);
  if (!shaped) record.warn(key, kKppShape);
}

void check_ogrn(const CheckedRecord& record, std::string_view key) {
  const std::optional<std::string> text = record.text(key);
  if (!text) return;
  const std::string ogrn = without_spaces(*text);
  // Once this passes, the size is 13 or 15, which is what picks the message below.
  if (!is_digits(ogrn, 13) && !is_digits(ogrn, 15)) {
    record.warn(key, kOgrnLength);
  } else if (!ogrn_check_digit_matches(ogrn)) {
    record.warn(key, ogrn.size() == 13 ? kOgrnCheck : kOgrnipCheck, WarningKind::check_digit);
  }
}

void check_snils(const CheckedRecord& record, std::string_view key) {
  const std::optional<std::string> text = record.text(key);
  if (!text) return;
  const std::string snils = without_blanks_and_hyphens(*text);
  if (!is_digits(snils, 11)) {
    record.warn(key, kSnilsLength);
  } else if (!snils_check_number_matches(snils)) {
    record.warn(key, kSnilsCheck, WarningKind::check_digit);
  }
}

void check_passport_number(const CheckedRecord& record, std::string_view key) {
  const std::optional<std::string> text = record.text(key);
  // Blanks may stand anywhere, so "4510 123456" and "45 10 123456" both pass.
  if (text && !is_digits(without_spaces(*text), 10)) record.warn(key, kPassportShape);
}

void check_department_code(const CheckedRecord& record, std::string_view key) {
  const std::optional<std::string> text = record.text(key);
  if (!text) return;
  const std::string_view code = *text;
  // Inner blanks are not removed here, so "123 - 456" is warned about; the size test guards
  // code[3] and substr(4).
  const bool shaped = code.size() == 7 && code[3] == '-' && is_digits(code.substr(0, 3), 3) &&
                      is_digits(code.substr(4), 3);
  if (!shaped) record.warn(key, kDepartmentShape);
}

}  // namespace docextract::extraction::checks
