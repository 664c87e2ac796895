// Bank details: the BIK's shape and each account's control key, computed with the BIK by the
// Central Bank's rule: the 23 digits of a three-digit bank code followed by the account,
// weighted 7, 1, 3, 7, 1, 3, ..., sum to a multiple of 10. The code is the BIK's last three
// digits for an account at a credit institution, "0" and the BIK's fifth and sixth digits for
// a correspondent account (one held at a division of the Central Bank).
#include <array>

#include "extraction/check_rules.h"

namespace docextract::extraction::checks {
namespace {

constexpr std::string_view kBikShape = "БИК должен состоять из 9 цифр — проверьте номер";
constexpr std::string_view kSettlementLength =
    "Расчётный счёт должен состоять из 20 цифр — проверьте номер";
constexpr std::string_view kSettlementKey =
    "Расчётный счёт не сходится с БИК по контрольному ключу — проверьте цифры счёта и БИК";
constexpr std::string_view kCorrLength =
    "Корреспондентский счёт должен состоять из 20 цифр — проверьте номер";
constexpr std::string_view kCorrKey =
    "Корреспондентский счёт не сходится с БИК по контрольному ключу — проверьте цифры счёта и "
    "БИК";

constexpr std::array<int, 3> kAccountWeights{7, 1, 3};

bool key_matches(std::string_view bank_code, std::string_view account) {
  int sum = 0;
  size_t position = 0;
  for (std::string_view part : {bank_code, account}) {
    for (char c : part) sum += (c - '0') * kAccountWeights[position++ % kAccountWeights.size()];
  }
  return sum % 10 == 0;
}

std::string division_code(std::string_view bik) {
  std::string code(1, '0');
  return code.append(bik.substr(4, 2));
}

// BIKs ending in 000 to 002 belong to divisions of the Central Bank itself, whose customers'
// accounts are keyed with the division's code as correspondent accounts are.
bool is_central_bank_division(std::string_view bik) {
  return bik.substr(6, 2) == "00" && bik[8] <= '2';
}

void check_account(const CheckedRecord& record, std::string_view key,
                   const std::optional<std::string>& bik, AccountKind kind) {
  const std::optional<std::string> text = record.text(key);
  if (!text) return;
  const std::string account = without_spaces(*text);
  const bool settlement = kind == AccountKind::settlement;
  if (!is_digits(account, 20)) {
    record.warn(key, settlement ? kSettlementLength : kCorrLength);
    return;
  }
  if (!bik || account_key_matches(*bik, account, kind)) return;
  if (settlement && is_central_bank_division(*bik) &&
      account_key_matches(*bik, account, AccountKind::correspondent)) {
    return;
  }
  record.warn(key, settlement ? kSettlementKey : kCorrKey, WarningKind::check_digit);
}

}  // namespace

bool account_key_matches(std::string_view bik, std::string_view account, AccountKind kind) {
  if (!is_digits(bik, 9) || !is_digits(account, 20)) return false;
  if (kind == AccountKind::settlement) return key_matches(bik.substr(6), account);
  return key_matches(division_code(bik), account);
}

void check_bank_details(const CheckedRecord& record, const BankKeys& keys) {
  std::optional<std::string> bik = record.text(keys.bik);
  if (bik) {
    *bik = without_spaces(*bik);
    if (!is_digits(*bik, 9)) {
      record.warn(keys.bik, kBikShape);
      bik.reset();  // no key to check the accounts with
    }
  }
  check_account(record, keys.settlement_account, bik, AccountKind::settlement);
  check_account(record, keys.corr_account, bik, AccountKind::correspondent);
}

}  // namespace docextract::extraction::checks
