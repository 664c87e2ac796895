// Invoice arithmetic to the kopeck, with VAT on top of the amounts or included in them, numbers
// as JSON numbers or as texts; a sum is questioned only when no reading fits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_test_data.h"
#include "extraction/checks.h"

namespace docextract::extraction::test_data {
namespace {

// The comparison allows for a rounded price, and the allowance grows with the quantity: 3 × 10,00
// against 30,01 passes, while 1 × 10,00 against 10,01 does not.
constexpr char kLineAmount[] = "Сумма строки не равна количеству × цене — проверьте цифры";
// The lines may carry VAT while the total does not: a line of 360 fits a total of 300 with 60 of
// VAT.
constexpr char kLinesTotal[] = "Сумма строк не равна итогу счёта — проверьте суммы строк и итог";
constexpr char kTotalWithVat[] =
    "Итог с НДС не равен итогу без НДС плюс НДС — проверьте итоговые суммы";
// VAT may be added to the total or contained in it: at 20%, a total of 250 takes 50 on top, and
// 360 holds 60.
constexpr char kVatRate[] = "Сумма НДС не соответствует ставке НДС — проверьте ставку и сумму НДС";
// With has_vat false, VAT of 20 at a rate of 0 gets this message alone, without kVatRate beside
// it.
constexpr char kVatWithoutVat[] =
    "Счёт отмечен как счёт без НДС, но сумма НДС указана — проверьте НДС";

// The parameters are Json so that a case can pass a number, a text or an empty value. The cases
// write the rate as 20, "20%", 0.22 or "без НДС".
Json item(const Json& quantity, const Json& price, const Json& amount, const Json& rate) {
  return {{"name", "Товар"}, {"quantity", quantity}, {"unit", "шт"},
          {"price", price},  {"amount", amount},     {"vat_rate", rate}};
}

// The sums go in the order total, VAT, total with VAT; has_vat is true unless a case turns it off.
Json invoice(const Json& items, const Json& total, const Json& vat, const Json& with_vat,
             const Json& has_vat = true) {
  return {{"invoice_number", "1"},      {"items", items},
          {"total_amount", total},      {"total_vat", vat},
          {"total_with_vat", with_vat}, {"has_vat", has_vat}};
}

struct InvoiceCase {
  std::string what;
  Json data;
  // Line warnings come first, then total_amount, total_with_vat and total_vat.
  std::string expected;  // listed warnings
};

TEST(FieldChecks, InvoiceArithmetic) {
  // The lines make 250, with 50 of VAT on top; 1.5 × 33.33 = 49.995 rounds to 50.00. The faulty
  // cases built on them keep the remaining sums consistent, so that one warning appears: 260, 52
  // and 312 agree with each other but not with the lines.
  const Json two_lines = Json::array({item(2, 100, 200, 20), item(1.5, 33.33, 50.00, 20)});
  // VAT rounded line by line is accepted too: 20% of 33.33 is 6.666, and three times 6.67 makes
  // 20.01, while 20% of 99.99 at once gives 20.00. A comma may mark decimals or group digits:
  // "1,5" is 1.5 and "1,234.50" is 1234.50. A single line without an amount switches off the
  // comparison of lines and total, since their sum would be incomplete.
  const std::vector<InvoiceCase> cases = {
      {"VAT on top, a price rounded to the kopeck", invoice(two_lines, 250, 50, 300), ""},
      {"VAT included in the amounts", invoice(Json::array({item(3, 120, 360, 20)}), 360, 60, 360),
       ""},
      {"lines with VAT, total without it",
       invoice(Json::array({item(3, 120, 360, 20)}), 300, 60, 360), ""},
      {"net price, amount with VAT", invoice(Json::array({item(2, 100, 240, 20)}), 240, 40, 240),
       ""},
      {"numbers written as texts",
       invoice(Json::array({item("1 000", "1 234,50", "1 234 500,00", "20%")}), "1 234 500,00",
               "246 900,00", "1\u00a0481\u00a0400.00"),
       ""},
      {"commas and dots either way",
       invoice(Json::array({item("1,5", "1,234.50", "1.851,75", 20)}), "1,851.75", 370.35,
               "2 222,10"),
       ""},
      {"mixed rates",
       invoice(Json::array({item(1, 100, 100, 10), item(1, 200, 200, 20)}), 300, 50, 350), ""},
      {"this year's rate, as a fraction",
       invoice(Json::array({item(1, 1000, 1000, 0.22)}), 1000, 220, 1220), ""},
      {"VAT of each line rounded on its own",
       invoice(Json::array({item(1, 33.33, 33.33, 20), item(1, 33.33, 33.33, 20),
                            item(1, 33.33, 33.33, 20)}),
               99.99, 20.01, 120.00),
       ""},
      {"without VAT", invoice(Json::array({item(2, 50, 100, "без НДС")}), 100, 0, 100, false), ""},
      {"zeros are not filled in", invoice(Json::array({item(2, 50, 100, 20)}), 100, 0, 0), ""},
      {"a line without an amount: the lines are not added up",
       invoice(Json::array({item(2, 50, 100, 20), item(1, 10, "", 20)}), 500, 0, 0), ""},
      {"a line that does not multiply out",
       invoice(Json::array({item(2, 100, 210, 20)}), 210, 42, 252),
       warned("items.0.amount", kLineAmount)},
      {"a kopeck off",
       invoice(Json::array({item(1, 100, 100, 20), item(1, "10,00", "10,01", 20)}), 110.01, 22,
               132.01),
       warned("items.1.amount", kLineAmount)},
      {"a price rounded to the kopeck, times three",
       invoice(Json::array({item(3, "10,00", "30,01", 20)}), 30.01, 6, 36.01), ""},
      {"lines that do not add up to the total", invoice(two_lines, 260, 52, 312),
       warned("total_amount", kLinesTotal)},
      {"total with VAT that is neither sum", invoice(two_lines, 250, 50, 310),
       warned("total_with_vat", kTotalWithVat)},
      {"VAT that does not follow the rate", invoice(two_lines, 250, 45, 295),
       warned("total_vat", kVatRate)},
      {"VAT of 20% where the lines say 10%",
       invoice(Json::array({item(1, 100, 100, 10)}), 100, 20, 120), warned("total_vat", kVatRate)},
      {"VAT on an invoice marked without it",
       invoice(Json::array({item(1, 100, 100, 0)}), 100, 20, 120, false),
       warned("total_vat", kVatWithoutVat)},
      {"everything wrong at once",
       invoice(Json::array({item(2, 100, 201, 20), item(1, 50, 50, 20)}), 260, 10, 300),
       warned("items.0.amount", kLineAmount) + warned("total_amount", kLinesTotal) +
           warned("total_with_vat", kTotalWithVat) + warned("total_vat", kVatRate)},
      {"not a list of items", invoice("нет", 100, 20, 120), ""},
  };
  for (const InvoiceCase& c : cases) {
    EXPECT_EQ(warnings_of("invoice", c.data), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace docextract::extraction::test_data
