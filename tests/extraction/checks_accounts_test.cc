// Bank details: the BIK's shape and each account's control key with the BIK, in company
// requisites and in an invoice's.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "check_test_data.h"
#include "extraction/checks.h"

namespace docextract::extraction::test_data {
namespace {

constexpr char kBikShape[] = "БИК должен состоять из 9 цифр — проверьте номер";
constexpr char kSettlementLength[] = "Расчётный счёт должен состоять из 20 цифр — проверьте номер";
constexpr char kSettlementKey[] =
    "Расчётный счёт не сходится с БИК по контрольному ключу — проверьте цифры счёта и БИК";
constexpr char kCorrLength[] =
    "Корреспондентский счёт должен состоять из 20 цифр — проверьте номер";
constexpr char kCorrKey[] =
    "Корреспондентский счёт не сходится с БИК по контрольному ключу — проверьте цифры счёта и БИК";

// Made-up banks: an ordinary one and a division of the Central Bank (BIK ending in 001).
constexpr char kOtherBik[] = "049999974";
constexpr char kDivisionBik[] = "049999001";

// The bank's fields as a case writes them: "bik", "corr_account" and "account", the settlement
// account, whose key differs between company requisites and an invoice's.
struct AccountCase {
  std::string what;
  Json bank;
  std::vector<std::pair<std::string, std::string>> expected;  // (field as above, message)
};

// The bank's fields under their keys in `record_key` (nothing: at the top), and the warnings
// expected there.
struct Placed {
  Json data;
  std::string expected;
};
Placed placed(const AccountCase& c, const std::string& settlement_key,
              const std::string& record_key) {
  Json bank = c.bank;
  if (bank.contains("account")) {
    bank[settlement_key] = bank["account"];
    bank.erase("account");
  }
  const std::string prefix = record_key.empty() ? "" : record_key + ".";
  std::string expected;
  for (const auto& [field, message] : c.expected) {
    expected += warned(prefix + (field == "account" ? settlement_key : field), message);
  }
  return {record_key.empty() ? bank : Json{{record_key, bank}}, expected};
}

TEST(FieldChecks, BankAccountsAgainstTheirBik) {
  const std::string settlement = account(kBankBik, "40702810", "00000012345");
  const std::vector<AccountCase> cases = {
      {"a bank's public BIK and correspondent account",
       {{"bik", kBankBik}, {"corr_account", kBankCorrAccount}, {"account", settlement}},
       {}},
      {"written with blanks",
       {{"bik", "04 45 25 225"}, {"account", settlement.substr(0, 5) + " " + settlement.substr(5)}},
       {}},
      {"settlement account, one digit off",
       {{"bik", kBankBik}, {"account", with_changed_digit(settlement, 15)}},
       {{"account", kSettlementKey}}},
      {"correspondent account, one digit off",
       {{"bik", kBankBik}, {"corr_account", with_changed_digit(std::string(kBankCorrAccount), 17)}},
       {{"corr_account", kCorrKey}}},
      {"accounts of another bank",
       {{"bik", kOtherBik},
        {"corr_account", kBankCorrAccount},
        {"account", account(kBankBik, "40702810", "00000000001")}},
       {{"account", kSettlementKey}, {"corr_account", kCorrKey}}},
      {"a division of the Central Bank keys its customers' accounts as correspondent ones",
       {{"bik", kDivisionBik}, {"account", account(kDivisionBik, "40101810", "00000010001", true)}},
       {}},
      {"an ordinary bank does not",
       {{"bik", kOtherBik}, {"account", account(kOtherBik, "40101810", "00000010001", true)}},
       {{"account", kSettlementKey}}},
      {"a BIK that lost its leading zero: the accounts cannot be keyed",
       {{"bik", 44525225}, {"corr_account", "30101810000000000001"}},
       {{"bik", kBikShape}}},
      {"lengths",
       {{"bik", kBankBik}, {"corr_account", "3010181040000000022"}, {"account", settlement + "1"}},
       {{"account", kSettlementLength}, {"corr_account", kCorrLength}}},
      {"nothing filled", {{"bik", ""}, {"corr_account", 0}, {"account", nullptr}}, {}},
  };
  for (const AccountCase& c : cases) {
    const Placed in_company = placed(c, "settlement_account", "");
    EXPECT_EQ(warnings_of("company", in_company.data), in_company.expected) << c.what;
    const Placed in_invoice = placed(c, "checking_account", "requisites");
    EXPECT_EQ(warnings_of("invoice", in_invoice.data), in_invoice.expected) << c.what;
  }
}

}  // namespace
}  // namespace docextract::extraction::test_data
