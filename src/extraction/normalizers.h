// Field normalisers for personal documents. Each takes one value as it stood in the model's
// reply and returns the value in house style: dates as DD.MM.YYYY, phone numbers as +7 and
// ten digits, identity numbers as bare digits. Stateless; any JSON value is accepted.
//
//   Json phone = _clean_phone(Json("8 (916) 123-45-67"));  // "+79161234567"
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "text/json.h"

namespace docextract::extraction {

// True for the values that count as empty in a reply: the empty text, null, 0 (also 0.0),
// false, an empty list and an empty object.
bool is_empty_value(const Json& value);

// The normalisers below return a value that is not text, or is empty, unchanged unless
// they say otherwise. "Unicode digit" means any decimal digit (general category Nd).

// Trims; a whole DD/MM/YYYY or YYYY-MM-DD (Unicode digits) becomes DD.MM.YYYY; anything
// else comes back trimmed.
Json _clean_date(const Json& value);
// Keeps ASCII digits only.
Json _clean_passport_number(const Json& value);
// An 11-digit number beginning with 8 or 7, or a 10-digit number, becomes "+7" and ten
// digits; other texts come back exactly as given. Not text, or empty: the empty text.
Json _clean_phone(const Json& value);
// Keeps Unicode digits only. Not text, or empty: the empty text.
Json _clean_inn(const Json& value);
// Keeps ASCII letters and digits, upper-cased.
Json _clean_driver_license_number(const Json& value);
// Keeps ASCII digits and "-".
Json _clean_department_code(const Json& value);
// Keeps word characters (letters and numeric characters of any script, "_") and
// whitespace, then trims.
Json _clean_diploma_number(const Json& value);
// Collapses whitespace runs to one blank, trims, then drops a trailing run of ".,; ".
Json _clean_place_of_birth(const Json& value);

// A patent's document number that may carry the holder's INN after a slash.
struct PatentNumberSplit {
  std::string number;              // the first piece, trimmed
  std::optional<std::string> inn;  // Unicode digits of the second piece; absent when none
};
// Absent for a value that is not text, is empty, or holds no "/".
std::optional<PatentNumberSplit> _split_patent_number_and_inn(const Json& value);

}  // namespace docextract::extraction
