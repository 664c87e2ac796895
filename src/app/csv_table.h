// A table as a CSV text that spreadsheet programs set up for Russian open as it is: UTF-8 with a
// byte order mark, ";" between cells, CR LF after every row, decimal commas in numbers.
#pragma once

#include <cstddef>
#include <string>

#include "text/json.h"

namespace docextract::app {

inline constexpr size_t kMaxCsvRows = 100'000;
inline constexpr size_t kMaxCsvColumns = 1'000;
inline constexpr size_t kMaxCsvBytes = size_t{64} * 1024 * 1024;

// `rows`: an array of arrays of cells (text, number, true/false, null). Texts that a spreadsheet
// would run as a formula are kept as text; digit strings that it would read as a different
// number (a leading zero, more than 11 digits: BIK, accounts, INN) are written "=""0123""" so
// that they stay exact text (docs/csv.md).
// Throws std::invalid_argument (Russian) for another shape or a table over the limits.
std::string csv_table(const Json& rows);

}  // namespace docextract::app
