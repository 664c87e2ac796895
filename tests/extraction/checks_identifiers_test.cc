// Identifier checks: INN, KPP, OGRN, OGRNIP, SNILS, passport numbers and department codes, on
// made-up numbers whose check digits the test data computes, anchored by a bank's public ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_test_data.h"
#include "extraction/checks.h"

namespace docextract::extraction::test_data {
namespace {

// Company and invoice fields take either length. Letters count as a wrong length, not as a wrong
// check number: 77070838ab has ten characters and still gets this message.
constexpr char kInnLength[] =
    "ИНН должен состоять из 10 цифр (организация) или 12 цифр (индивидуальный предприниматель) "
    "— проверьте номер";
// Used where a person's number is asked, as in an anketa: there a ten-digit INN is refused even
// when its check digit is right.
constexpr char kPersonInnLength[] =
    "ИНН физического лица должен состоять из 12 цифр — проверьте номер";
// One message serves both check digits of a person's INN. Changing the eleventh also upsets the
// twelfth, which is computed from it, yet a single warning is expected.
constexpr char kInnCheck[] = "Контрольное число ИНН не сходится — проверьте цифры";
constexpr char kKppShape[] =
    "КПП должен состоять из 9 знаков: 4 цифры, 2 цифры или заглавные латинские буквы, 3 цифры — "
    "проверьте номер";
constexpr char kOgrnLength[] =
    "ОГРН должен состоять из 13 цифр (ОГРНИП индивидуального предпринимателя — из 15) — "
    "проверьте номер";
// The number's length picks between this message and the next: 13 digits get this one and 15 the
// other, both under the key ogrn.
constexpr char kOgrnCheck[] = "Контрольная цифра ОГРН не сходится — проверьте цифры";
constexpr char kOgrnipCheck[] = "Контрольная цифра ОГРНИП не сходится — проверьте цифры";
constexpr char kSnilsLength[] = "СНИЛС должен состоять из 11 цифр — проверьте номер";
constexpr char kSnilsCheck[] = "Контрольное число СНИЛС не сходится — проверьте цифры";
// Blanks are ignored, so "45 10 123456" passes; 45Б0123456 has ten characters, but one of them is
// a letter.
constexpr char kPassportShape[] =
    "Серия и номер паспорта — это 10 цифр: 4 цифры серии и 6 цифр номера — проверьте номер";
// The hyphen is required and its place matters: 770001 and 77-0001 both fail.
constexpr char kDepartmentShape[] = "Код подразделения должен иметь вид 123-456 — проверьте код";

struct IdentifierCase {
  std::string what;
  std::string type;
  Json data;
  std::string expected;  // listed warnings
};

// The other tests rely on numbers made by the generators, so these are held against known ones
// here; a mistake made alike in a generator and a check would otherwise go unnoticed.
TEST(CheckTestData, GeneratorReproducesPublishedNumbers) {
  // The weighted sum is 267, remainder 3 by 11, so the tenth digit is 3.
  EXPECT_EQ(inn10("770708389"), kBankInn);
  EXPECT_EQ(ogrn("102770013219"), kBankOgrn);
  // The weighted sum is 95, below 100, so it is the check number itself.
  EXPECT_EQ(snils("112233445"), kExampleSnils);
  // The bank code for a correspondent account is 025 here. With 0 in the key's place the weighted
  // sum is 38, and 8 × 3 = 24 gives the key 4.
  EXPECT_EQ(account(kBankBik, "30101810", "00000000225", true), kBankCorrAccount);
}

TEST(FieldChecks, Identifiers) {
  // The stems of both INNs start with zeros, so a check that turned the text into a number would
  // lose digits: this one is 0012345673 in full.
  const std::string org_inn = inn10("001234567");
  const std::string person_inn = inn12("0012345678");
  // Fourteen digits make the generator divide by 13; the remainder is 3, so the number ends in 3.
  const std::string ogrnip = ogrn("30000000000012");
  // A JSON number is read like a text, while empty text, blanks alone, 0 and null count as not
  // filled and draw no warning.
  const std::vector<IdentifierCase> cases = {
      {"a bank's public details pass",
       "company",
       {{"inn", kBankInn}, {"kpp", kBankKpp}, {"ogrn", kBankOgrn}},
       ""},
      {"generated organisation INN", "company", {{"inn", org_inn}}, ""},
      {"entrepreneur's INN in requisites", "company", {{"inn", person_inn}}, ""},
      {"INN with blanks", "invoice", {{"requisites", {{"inn", "7707 083 893"}}}}, ""},
      {"INN as a JSON number", "company", {{"inn", 7707083893}}, ""},
      {"organisation INN, check digit off",
       "company",
       {{"inn", with_changed_last_digit(org_inn)}},
       warned("inn", kInnCheck)},
      {"person INN, eleventh digit off",
       "company",
       {{"inn", with_changed_digit(person_inn, 10)}},
       warned("inn", kInnCheck)},
      {"person INN, twelfth digit off",
       "patent",
       {{"ИНН", with_changed_last_digit(person_inn)}},
       warned("ИНН", kInnCheck)},
      {"INN in invoice requisites",
       "invoice",
       {{"requisites", {{"inn", with_changed_last_digit(std::string(kBankInn))}}}},
       warned("requisites.inn", kInnCheck)},
      {"INN of 11 digits", "company", {{"inn", "77070838931"}}, warned("inn", kInnLength)},
      {"INN with letters", "company", {{"inn", "77070838ab"}}, warned("inn", kInnLength)},
      {"organisation INN where a person's is asked",
       "anketa",
       {{"ИНН", org_inn}},
       warned("ИНН", kPersonInnLength)},
      {"empty values say nothing",
       "company",
       {{"inn", ""}, {"kpp", "  "}, {"ogrn", 0}, {"bik", nullptr}},
       ""},
      {"KPP with a letter pair", "company", {{"kpp", "7736AB001"}}, ""},
      {"KPP with lower-case letters", "company", {{"kpp", "7736ab001"}}, warned("kpp", kKppShape)},
      {"KPP of 8",
       "invoice",
       {{"requisites", {{"kpp", "77360100"}}}},
       warned("requisites.kpp", kKppShape)},
      {"OGRN check digit off",
       "company",
       {{"ogrn", with_changed_last_digit(std::string(kBankOgrn))}},
       warned("ogrn", kOgrnCheck)},
      {"OGRNIP passes", "invoice", {{"requisites", {{"ogrn", ogrnip}}}}, ""},
      {"OGRNIP check digit off",
       "invoice",
       {{"requisites", {{"ogrn", with_changed_last_digit(ogrnip)}}}},
       warned("requisites.ogrn", kOgrnipCheck)},
      {"OGRN of 14", "company", {{"ogrn", "10277001321951"}}, warned("ogrn", kOgrnLength)},
      {"passport number with blanks",
       "passport",
       {{"Номер_паспорта", "45 10 123456"}, {"Код_подразделения", "770-001"}},
       ""},
      {"passport number of 9, department code without hyphen",
       "passport",
       {{"Номер_паспорта", "451012345"}, {"Код_подразделения", "770001"}},
       warned("Номер_паспорта", kPassportShape) + warned("Код_подразделения", kDepartmentShape)},
      {"questionnaire passport with a letter",
       "anketa",
       {{"Паспорт", "45Б0123456"}},
       warned("Паспорт", kPassportShape)},
      {"department code split wrongly",
       "passport",
       {{"Код_подразделения", "77-0001"}},
       warned("Код_подразделения", kDepartmentShape)},
      {"fields of another type are not looked at", "diploma", {{"inn", "1"}}, ""},
  };
  for (const IdentifierCase& c : cases) {
    EXPECT_EQ(warnings_of(c.type, c.data), c.expected) << c.what;
  }
}

TEST(FieldChecks, Snils) {
  struct SnilsCase {
    std::string value;
    std::string expected;
  };
  // The weighted sum for 123456789 is 165, remainder 64 by 101; the changed digit makes the
  // written check number 65.
  const std::string broken = with_changed_last_digit(snils("123456789"));
  // The rows sit on the edges of the rule. By the sum, 001-001-998 would need 64, but it passes
  // with 00 because numbers up to it are exempt; 001-001-999 is past that limit, needs 65 and is
  // warned about.
  const std::vector<SnilsCase> cases = {
      {std::string(kExampleSnils), ""},
      {snils("100582052"), ""},  // weighted sum 99: the sum itself
      {snils("050234316"), ""},  // 100: 00
      {snils("016103396"), ""},  // 101: 00
      {snils("700201621"), ""},  // 102: remainder by 101, 01
      {snils("820981233"), ""},  // 201: remainder 100, 00
      {"11223344595", ""},       // without separators
      {"001-001-998 00", ""},    // issued before check numbers
      {"001-001-999 00", warned("СНИЛС", kSnilsCheck)},
      {broken, warned("СНИЛС", kSnilsCheck)},
      {"112-233-445", warned("СНИЛС", kSnilsLength)},
  };
  for (const SnilsCase& c : cases) {
    EXPECT_EQ(warnings_of("anketa", {{"СНИЛС", c.value}}), c.expected) << c.value;
  }
  // The same check applies under the Latin key of company requisites.
  EXPECT_EQ(warnings_of("company", {{"snils", broken}}), warned("snils", kSnilsCheck));
}

}  // namespace
}  // namespace docextract::extraction::test_data
