// Dates: the form DD.MM.YYYY, days of the calendar, nothing before 1900 or after "today"
// (fixed at 15.06.2025), documents issued old enough, work periods in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_test_data.h"
#include "extraction/checks.h"

namespace docextract::extraction::test_data {
namespace {

// The messages are spelled out in full, so a change of wording in the checks fails these tests
// until both agree. This one covers any other way of writing the date: 5.03.2010, with a one-digit
// day, is enough to get it.
constexpr char kDateForm[] = "Дата должна быть записана как ДД.ММ.ГГГГ — проверьте дату";
constexpr char kNoSuchDay[] = "Такой даты нет в календаре — проверьте день и месяц";
constexpr char kTooEarly[] = "Дата раньше 1900 года — проверьте год";
// The limit is strict: with kToday at 15.06.2025 that day itself passes and 16.06.2025 is warned
// about.
constexpr char kFuture[] = "Дата ещё не наступила — проверьте дату";
constexpr char kPassportTooEarly[] =
    "Паспорт выдан раньше, чем владельцу исполнилось 14 лет — проверьте дату выдачи и дату "
    "рождения";
// Sixteen full years are needed: for a birth on 10.10.2000 a licence of 09.10.2016 is one day
// early.
constexpr char kLicenceTooEarly[] =
    "Водительское удостоверение выдано раньше, чем владельцу исполнилось 16 лет — проверьте дату "
    "выдачи и дату рождения";
constexpr char kPeriodOrder[] = "Период работы кончается раньше, чем начинается — проверьте даты";

// `type` decides how a key is judged: Дата_выдачи is held to 14 years in a passport and to 16 in a
// driver_license.
struct DateCase {
  std::string what;
  std::string type;
  Json data;
  // Compared as one text, so the order of the warnings counts and an extra one fails the case;
  // empty means no warning at all.
  std::string expected;  // listed warnings
};

TEST(FieldChecks, DatesOfPersonalDocuments) {
  // A birth date that is empty or itself faulty switches the age check off: 10.10.2030 gets
  // kFuture, and the issue date of 2015 gets nothing. An issue date before birth counts as too
  // early and gets one warning.
  const std::vector<DateCase> cases = {
      {"issued after the 14th birthday",
       "passport",
       {{"Дата_рождения", "01.02.1990"}, {"Дата_выдачи", "15.03.2004"}},
       ""},
      {"issued on the 14th birthday",
       "passport",
       {{"Дата_рождения", "01.02.1990"}, {"Дата_выдачи", "01.02.2004"}},
       ""},
      {"issued the day before",
       "passport",
       {{"Дата_рождения", "01.02.1990"}, {"Дата_выдачи", "31.01.2004"}},
       warned("Дата_выдачи", kPassportTooEarly)},
      {"born on 29 February: of age on the 28th in a common year",
       "passport",
       {{"Дата_рождения", "29.02.2000"}, {"Дата_выдачи", "28.02.2014"}},
       ""},
      {"issued before birth",
       "anketa",
       {{"Дата_рождения", "01.02.1990"}, {"Дата_выдачи_паспорта", "01.02.1980"}},
       warned("Дата_выдачи_паспорта", kPassportTooEarly)},
      {"no birth date: no age to judge",
       "passport",
       {{"Дата_рождения", ""}, {"Дата_выдачи", "01.02.1980"}},
       ""},
      {"days that do not exist",
       "passport",
       {{"Дата_рождения", "29.02.2023"}, {"Дата_выдачи", "31.04.2020"}},
       warned("Дата_рождения", kNoSuchDay) + warned("Дата_выдачи", kNoSuchDay)},
      {"month 13, day 0",
       "driver_license",
       {{"Дата_рождения", "12.13.1990"}, {"Дата_выдачи", "00.05.2010"}},
       warned("Дата_рождения", kNoSuchDay) + warned("Дата_выдачи", kNoSuchDay)},
      {"a leap day", "diploma", {{"Дата_выдачи", "29.02.2024"}}, ""},
      {"today is not the future", "diploma", {{"Дата_выдачи", "15.06.2025"}}, ""},
      {"tomorrow is", "diploma", {{"Дата_выдачи", "16.06.2025"}}, warned("Дата_выдачи", kFuture)},
      {"before 1900",
       "patent",
       {{"Дата_рождения", "31.12.1899"}},
       warned("Дата_рождения", kTooEarly)},
      {"other forms",
       "anketa",
       {{"Дата_рождения", "1990-02-01"}, {"Дата_выдачи_паспорта", "5.03.2010"}},
       warned("Дата_рождения", kDateForm) + warned("Дата_выдачи_паспорта", kDateForm)},
      {"licence at 16, not earlier",
       "anketa",
       {{"Дата_рождения", "10.10.2000"},
        {"Дата_выдачи_паспорта", "10.10.2014"},
        {"Дата_выдачи_ВУ", "09.10.2016"}},
       warned("Дата_выдачи_ВУ", kLicenceTooEarly)},
      {"driver's licence",
       "driver_license",
       {{"Дата_рождения", "10.10.2000"}, {"Дата_выдачи", "10.10.2015"}},
       warned("Дата_выдачи", kLicenceTooEarly)},
      {"a faulty birth date judges no age",
       "driver_license",
       {{"Дата_рождения", "10.10.2030"}, {"Дата_выдачи", "10.10.2015"}},
       warned("Дата_рождения", kFuture)},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(warnings_of(c.type, c.data), c.expected) << c.what;
  }
}

// An invoice date is judged more leniently: text that cannot be read as a date draws no warning,
// so 2024-03-15 passes here although 1990-02-01 gets kDateForm in an anketa.
TEST(FieldChecks, InvoiceDateMayBeWrittenInWords) {
  struct InvoiceDateCase {
    Json value;
    std::string expected;
  };
  // Once a date is read, in digits or in words, the calendar and the future still apply: 30
  // февраля 2024 is no day, and 17 июня 2025 is two days after kToday.
  const std::vector<InvoiceDateCase> cases = {
      {"15.03.2024", ""},
      {"15.03.2024 г.", ""},
      {"15 марта 2024 г.", ""},
      {"«5» июня 2025 года", ""},
      {"счёт от начала месяца", ""},  // not a date the checks read: left alone
      {"2024-03-15", ""},
      {"30 февраля 2024", warned("invoice_date", kNoSuchDay)},
      {"31.06.2024", warned("invoice_date", kNoSuchDay)},
      {"17 июня 2025 г.", warned("invoice_date", kFuture)},
      {"", ""},
  };
  for (const InvoiceDateCase& c : cases) {
    EXPECT_EQ(warnings_of("invoice", {{"invoice_date", c.value}}), c.expected) << c.value;
  }
}

TEST(FieldChecks, WorkPeriods) {
  // Counted from 0, entry 2 ends before it starts, entry 3 begins on 31 November and entry 4
  // starts after kToday. Years alone, a missing period and an entry that is plain text are passed
  // over.
  const Json record = {{"места_работы",
                        {
                            {{"период_работы", "01.02.2016 - по настоящее время"}},
                            {{"период_работы", "01.02.2010 - 31.12.2015"}},
                            {{"период_работы", "01.02.2016 - 31.12.2015"}},
                            {{"период_работы", "31.11.2009 - 31.12.2009"}},
                            {{"период_работы", "01.01.2026 - по н.в."}},
                            {{"период_работы", "2001 - 2003"}},
                            {{"место_работы", "ООО «Пример»"}},
                            "not an entry",
                        }}};
  // The path holds the entry's position in the record, so the two sound entries at the front are
  // counted too.
  EXPECT_EQ(warnings_of("etk", record), warned("места_работы.2.период_работы", kPeriodOrder) +
                                            warned("места_работы.3.период_работы", kNoSuchDay) +
                                            warned("места_работы.4.период_работы", kFuture));
  // A text where the list should be is passed over without a warning.
  EXPECT_EQ(warnings_of("etk", {{"места_работы", "none"}}), "");
}

}  // namespace
}  // namespace docextract::extraction::test_data
