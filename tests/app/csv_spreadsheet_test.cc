// The CSV cells the window writes, as spreadsheets read them. The LibreOffice Calc test opens a
// written table the way a user's new Calc does (the import dialog's first settings: ";" among
// the separators, quoted fields not forced to text, formulas not evaluated, Russian locale) and
// once more with «Вычислять формулы» ticked, then has Calc write what it read with every text
// cell quoted, so that a number and a text can be told apart. Skipped without LibreOffice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/csv_table.h"
#include "support/temp_dir.h"
#include "sys/child_process.h"
#include "sys/program_search.h"

namespace docextract::testing {
namespace {

// A cold start of Calc with a new profile takes a few seconds; loaded machines take longer.
constexpr std::chrono::seconds kCalcTimeLimit{180};

// One row: how each kind of value the window exports is written.
const Json kRow = Json::parse(R"J([[
  "500100732259", "044525225", "40702810900000000001", "1027700132195", "7701234567",
  "4509 123456", "+7 (900) 123-45-67", 450.5, "Бумага; А4"
]])J");

struct Cell {
  bool text = false;  // quoted by Calc: a text cell, not a number
  std::string value;

  bool operator==(const Cell&) const = default;
};

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << (cell.text ? "text " : "number ") << cell.value;
}

Cell text(std::string value) { return {true, std::move(value)}; }
Cell number(std::string value) { return {false, std::move(value)}; }

// The cells of the first line of a ";"-separated text, quotes undone ("" inside a quoted field).
std::vector<Cell> first_row(const std::string& csv) {
  std::vector<Cell> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        cells.back().value += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back().value += c;
      }
    } else if (c == '"') {
      quoted = true;
      cells.back().text = true;
    } else if (c == ';') {
      cells.emplace_back();
    } else if (c == '\r' || c == '\n') {
      break;
    } else {
      cells.back().value += c;
    }
  }
  return cells;
}

// A profile that Calc takes as already set up for this version, so that it skips the checks of
// its first start (several seconds of drawing tests).
void prepare_profile(const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile / "user");
  write_file(profile / "user" / "registrymodifications.xcu",
             R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>99.9</value></prop></item>
</oor:items>
)");
}

// What Calc reads from `csv`: it opens the file (";" separators, '"' quotes, UTF-8, Russian
// locale, quoted fields not as text, no special numbers, formulas evaluated or not) and writes
// it again as CSV with all text cells quoted.
std::vector<Cell> calc_reads(const std::filesystem::path& soffice, const std::string& csv,
                             bool evaluate_formulas) {
  TempDir work;
  prepare_profile(work / "profile");
  const std::filesystem::path input = work.write("table.csv", csv);
  std::filesystem::create_directory(work / "out");
  const std::string filter = "Text - txt - csv (StarCalc):";
  const std::string import_options = filter + "59,34,76,1,,1049,false,false,false,false,false,-1," +
                                     (evaluate_formulas ? "true" : "false");
  const std::string export_options = filter + "59,34,76,1,,1049,true,true,false,false,false,1";

  sys::SpawnOptions options;
  options.stderr_fd = sys::kNullStream;
  options.own_process_group = true;
  sys::ChildProcess calc = sys::ChildProcess::spawn(
      soffice,
      {"-env:UserInstallation=file://" + (work / "profile").string(), "--headless", "--norestore",
       "--infilter=" + import_options, "--convert-to", "csv:" + export_options, "--outdir",
       (work / "out").string(), input.string()},
      options);
  const std::optional<sys::ExitStatus> status = calc.wait_for(kCalcTimeLimit);
  if (!status) {
    ADD_FAILURE() << "LibreOffice did not finish within " << kCalcTimeLimit.count() << " s";
    return {};
  }
  EXPECT_TRUE(status->success()) << status->describe();
  for (const auto& entry : std::filesystem::directory_iterator(work / "out")) {
    return first_row(read_file(entry.path()));
  }
  ADD_FAILURE() << "LibreOffice wrote nothing";
  return {};
}

TEST(CsvCellsTest, DigitsASpreadsheetWouldChangeBecomeAFormulaGivingText) {
  struct Case {
    const char* digits;
    const char* written;
  };
  const std::vector<Case> cases = {
      {"12345678901", "12345678901"},  // 11 digits: shown exactly as a number
      {"123456789012", "\"=\"\"123456789012\"\"\""},
      {"40702810900000000001", "\"=\"\"40702810900000000001\"\"\""},
      {"0", "0"},
      {"0101", "\"=\"\"0101\"\"\""},
      {"4509 123456", "4509 123456"},  // not a number to a spreadsheet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::csv_table(Json::array({Json::array({c.digits})})),
              std::string("\xEF\xBB\xBF") + c.written + "\r\n")
        << c.digits;
  }
}

TEST(CsvCellsTest, LibreOfficeCalcKeepsEveryDigit) {
  const std::optional<std::filesystem::path> soffice =
      sys::find_program("soffice", sys::process_search_path(), sys::EmptyPathEntry::skipped);
  if (!soffice) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const std::string csv = app::csv_table(kRow);

  // Formulas evaluated («Вычислять формулы»): every value as it was, the long ones as text.
  EXPECT_EQ(
      calc_reads(*soffice, csv, true),
      (std::vector<Cell>{text("500100732259"), text("044525225"), text("40702810900000000001"),
                         text("1027700132195"), number("7701234567"), text("4509 123456"),
                         text("+7 (900) 123-45-67"), number("450.5"), text("Бумага; А4")}));

  // A new Calc's settings: the formula shows as it was written, all digits and zeros in it;
  // nothing becomes a rounded number.
  EXPECT_EQ(calc_reads(*soffice, csv, false),
            (std::vector<Cell>{text("=\"500100732259\""), text("=\"044525225\""),
                               text("=\"40702810900000000001\""), text("=\"1027700132195\""),
                               number("7701234567"), text("4509 123456"),
                               text("+7 (900) 123-45-67"), number("450.5"), text("Бумага; А4")}));
}

}  // namespace
}  // namespace docextract::testing
