#include "app/csv_table.h"

#include <stdexcept>
#include <string_view>

namespace docextract::app {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// More digits than this are shown in exponent form (and past 15 rounded) when read as a number.
constexpr size_t kMaxExactDigits = 11;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "`prefix``text`" with the quotes in `text` doubled.
void add_quoted(std::string& out, std::string_view text, std::string_view prefix = {}) {
  out += '"';
  out += prefix;
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// "+7 (900) 123-45-67": a "+" and then only digits, blanks, brackets and hyphens. Such a cell,
// quoted, is read as the text it is; it holds nothing a spreadsheet could run, so it is written
// without the apostrophe that guards other cells starting with "+" (the apostrophe would stay
// in the cell).
bool phone_like(std::string_view text) {
  if (text.size() < 2 || text[0] != '+') return false;
  bool digit = false;
  for (char c : text.substr(1)) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (std::string_view(" ()-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digit;
}

// Digits that a spreadsheet would change when it reads them as a number: a leading zero (BIK,
// OKPO) or more digits than it shows exactly (accounts, a person's INN, OGRN).
bool number_would_change(std::string_view text) {
  return all_digits(text) && (text.size() > kMaxExactDigits || (text.size() > 1 && text[0] == '0'));
}

void add_text(std::string& out, std::string_view text) {
  if (number_would_change(text)) {
    // "=""0123…""": a formula whose value is the digits as text; quoted, so the field is
    // well-formed CSV. docs/csv.md says what each spreadsheet does with it and why this form.
    add_quoted(out, "=\"" + std::string(text) + "\"");
    return;
  }
  // A cell that starts like a formula (=, +, -, @, tab, CR) is shown as text, not run.
  const bool phone = phone_like(text);
  const bool formula_like = !text.empty() && !phone &&
                            std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  const bool needs_quotes = phone || formula_like ||
                            text.find_first_of(";\"\r\n") != std::string_view::npos ||
                            (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!needs_quotes) {
    out += text;
    return;
  }
  add_quoted(out, text, formula_like ? "'" : "");
}

void add_cell(std::string& out, const Json& cell) {
  if (cell.is_null()) return;
  if (cell.is_boolean()) {
    out += cell.get<bool>() ? "да" : "нет";
  } else if (cell.is_number()) {
    std::string number = cell.dump();
    for (char& c : number) {
      if (c == '.') c = ',';
    }
    out += number;
  } else if (cell.is_string()) {
    add_text(out, cell.get_ref<const std::string&>());
  } else {
    add_text(out, dump_lenient(cell));
  }
}

}  // namespace

std::string csv_table(const Json& rows) {
  if (!rows.is_array()) throw std::invalid_argument("Таблица должна быть списком строк");
  if (rows.size() > kMaxCsvRows) {
    throw std::invalid_argument("Слишком много строк для таблицы: больше " +
                                std::to_string(kMaxCsvRows));
  }
  std::string out(kByteOrderMark);
  for (const Json& row : rows) {
    if (!row.is_array()) throw std::invalid_argument("Строка таблицы должна быть списком ячеек");
    if (row.size() > kMaxCsvColumns) {
      throw std::invalid_argument("Слишком много столбцов: больше " +
                                  std::to_string(kMaxCsvColumns));
    }
    bool first = true;
    for (const Json& cell : row) {
      if (!first) out += ';';
      first = false;
      add_cell(out, cell);
    }
    out += "\r\n";
    if (out.size() > kMaxCsvBytes) {
      throw std::invalid_argument("Таблица слишком велика для одного файла");
    }
  }
  return out;
}

}  // namespace docextract::app
