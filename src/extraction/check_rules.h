// The pieces of the field checks of checks.h, one concern per source file: the record under
// check and its values (check_values.cc), identifiers (check_identifiers.cc), bank accounts
// (check_accounts.cc), dates (check_dates.cc) and invoice sums (check_invoice.cc). Each check
// looks at one field or a few of one record and adds what it finds to the warnings.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extraction/checks.h"
#include "text/json.h"

namespace docextract::extraction::checks {

using std::chrono::year_month_day;

// One object of the data under check, with its place in the data and the warnings found so
// far. `record` and `warnings` outlive it.
class CheckedRecord {
 public:
  CheckedRecord(const Json& record, std::string path, std::vector<FieldWarning>& warnings)
      : record_(record), path_(std::move(path)), warnings_(warnings) {}

  const Json& record() const { return record_; }
  // The record at `key` (an object), or nothing.
  std::optional<CheckedRecord> member(std::string_view key) const;
  // The record at position `index` of the list at `key`, with the list's path.
  CheckedRecord element(std::string_view key, size_t index) const;

  // The path of the field `key` in this record: "inn", "requisites.inn".
  std::string path_of(std::string_view key) const;
  // The text of a filled field: a JSON string trimmed of whitespace, or a whole JSON number in
  // decimal digits. Nothing when the key is absent, its value is empty (the empty text, null,
  // 0, false, an empty list or object) or blank, or of another kind.
  std::optional<std::string> text(std::string_view key) const;
  // A filled amount: a JSON number, or a text such as "1 234,50", "1,234.50" or "20%" (blanks
  // of any kind between the digits; a comma alone is the decimal separator). Nothing when
  // absent, empty (0 counts as not filled) or not readable as a number.
  std::optional<double> number(std::string_view key) const;

  void warn(std::string_view key, std::string_view message,
            WarningKind kind = WarningKind::other) const;

 private:
  const Json& record_;
  std::string path_;
  std::vector<FieldWarning>& warnings_;
};

// A JSON number, or a text read as CheckedRecord::number reads it (0 included); nothing for
// other values.
std::optional<double> number_value(const Json& value);
// The text with every whitespace character removed.
std::string without_spaces(std::string_view text);
// True when the text is made of ASCII digits only, `count` of them.
bool is_digits(std::string_view text, size_t count);

// --- Identifiers (check_identifiers.cc) ---

enum class InnHolder {
  organisation_or_person,  // requisites: 10 digits (organisation) or 12 (entrepreneur)
  person,                  // a person's INN: 12 digits
};
// The check digits of an INN of 10 or 12 ASCII digits.
bool inn_check_digits_match(std::string_view digits);
// The check digit of an OGRN (13 digits) or OGRNIP (15 digits).
bool ogrn_check_digit_matches(std::string_view digits);
// The check number (last two digits) of a SNILS of 11 ASCII digits.
bool snils_check_number_matches(std::string_view digits);

void check_inn(const CheckedRecord& record, std::string_view key, InnHolder holder);
void check_kpp(const CheckedRecord& record, std::string_view key);
void check_ogrn(const CheckedRecord& record, std::string_view key);
void check_snils(const CheckedRecord& record, std::string_view key);
void check_passport_number(const CheckedRecord& record, std::string_view key);
void check_department_code(const CheckedRecord& record, std::string_view key);

// --- Bank details (check_accounts.cc) ---

// The control key of an account (20 digits) kept at the bank with `bik` (9 digits):
// settlement accounts keyed with the BIK's last three digits, correspondent accounts with "0"
// and the BIK's fifth and sixth digits.
enum class AccountKind { settlement, correspondent };
bool account_key_matches(std::string_view bik, std::string_view account, AccountKind kind);

struct BankKeys {
  std::string_view bik;
  std::string_view settlement_account;
  std::string_view corr_account;
};
// The BIK's shape, each account's length and its key with the BIK.
void check_bank_details(const CheckedRecord& record, const BankKeys& keys);

// --- Dates (check_dates.cc) ---

enum class DateForm {
  required,  // the field must read DD.MM.YYYY (the personal documents' house style)
  any,       // other writings are left alone; only DD.MM.YYYY is checked
};
// Checks that a filled date field reads DD.MM.YYYY (when required), names a day of the
// calendar, lies after 1900 and not after `today`. Returns the date when it does.
std::optional<year_month_day> check_date(const CheckedRecord& record, std::string_view key,
                                         DateForm form, year_month_day today);
// Warns on `issue_key` when both dates are known and the document was issued before its holder
// turned `years` old.
void check_age_at_issue(const CheckedRecord& record, std::string_view issue_key,
                        std::optional<year_month_day> birth, std::optional<year_month_day> issue,
                        int years, std::string_view message);
// A work period "DD.MM.YYYY - DD.MM.YYYY" or "DD.MM.YYYY - по настоящее время": each date it
// names exists and is not in the future, and the end does not come before the start.
void check_period(const CheckedRecord& record, std::string_view key, year_month_day today);

// --- Invoice sums (check_invoice.cc) ---

// Each line's quantity × price against its amount, the lines against the total, the total
// with VAT against the total and the VAT, the VAT against the lines' rates.
void check_invoice_sums(const CheckedRecord& invoice);

}  // namespace docextract::extraction::checks
