// Field checks of extracted records that catch misread digits: the check digits of Russian
// identifiers (INN, OGRN, OGRNIP, SNILS), the shapes of KPP, BIK, passport numbers and
// department codes, bank accounts against their BIK, dates that exist and make sense, and the
// arithmetic of invoices. Checks only look: the record is never changed. A field that is
// absent or empty gives no warning (it is shown as not filled elsewhere).
//
//   std::vector<FieldWarning> found = check_record("invoice", data, sys::local_today());
//   // {{"requisites.inn", "Контрольное число ИНН не сходится — проверьте цифры"}, ...}
//   Json list = to_json(found);  // [{"field": "requisites.inn", "message": "..."}, ...]
//   Json reply = to_json_with_checks("invoice", result, today);  // {..., "checks": list}
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "service/extraction_result.h"
#include "text/json.h"

namespace docextract::extraction {

// What a warning is about. A misread digit shows as a check digit that does not match or
// invoice sums that do not add up: another look at the document can settle those. Shapes
// (lengths, forms) and dates are `other`.
enum class WarningKind { other, check_digit, sums };

struct FieldWarning {
  // The keys from the top of the record joined by ".", list positions as 0-based decimal
  // numbers: "inn", "requisites.inn", "items.1.amount", "ИНН", "места_работы.0.период_работы".
  std::string field;
  // What is wrong and what to do, in Russian.
  std::string message;
  WarningKind kind = WarningKind::other;
};

// True for the warnings that asking the model to read the document again can settle: a check
// digit (INN, OGRN, OGRNIP, SNILS, an account against its BIK) or the invoice's arithmetic.
bool is_misreading(const FieldWarning& warning);

// The warnings for `data`, the record of document type `doc_type` (a key of the document-type
// table), in the order of the checks. A date after `today` counts as one in the future. A
// record that is not an object, or an unknown type, gives none.
std::vector<FieldWarning> check_record(std::string_view doc_type, const Json& data,
                                       std::chrono::year_month_day today);

// [{"field": ..., "message": ...}, ...]; an empty list for none.
Json to_json(const std::vector<FieldWarning>& warnings);

// The result record of service::to_json with, when it is a success, the member "checks": the
// warnings for its data as document type `doc_type`; and "reread", the fields the model
// changed when asked again, when the setting "reask" was on (ExtractionResult::reread).
Json to_json_with_checks(std::string_view doc_type, const service::ExtractionResult& result,
                         std::chrono::year_month_day today);

}  // namespace docextract::extraction
