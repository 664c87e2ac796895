// Invoice arithmetic, to the kopeck. Invoices show VAT in two ways: on top of the amounts
// (total + VAT = total with VAT) or included in them (the VAT is the part rate / (100 + rate)
// of the amount), and the model may carry either reading into the record. A sum is questioned
// only when no reading fits it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "extraction/check_rules.h"

namespace docextract::extraction::checks {
namespace {

constexpr std::string_view kLineAmount =
    "Сумма строки не равна количеству × цене — проверьте цифры";
constexpr std::string_view kLinesTotal =
    "Сумма строк не равна итогу счёта — проверьте суммы строк и итог";
constexpr std::string_view kTotalWithVat =
    "Итог с НДС не равен итогу без НДС плюс НДС — проверьте итоговые суммы";
constexpr std::string_view kVatRate =
    "Сумма НДС не соответствует ставке НДС — проверьте ставку и сумму НДС";
constexpr std::string_view kVatWithoutVat =
    "Счёт отмечен как счёт без НДС, но сумма НДС указана — проверьте НДС";

// Amounts are written to the kopeck: two of them differ when they are a kopeck or more apart.
constexpr double kHalfKopeck = 0.005;
// Room for the binary fractions that decimal amounts become.
constexpr double kFloatSlack = 1e-6;

bool same_amount(double a, double b, double tolerance) {
  return std::fabs(a - b) <= tolerance + kFloatSlack;
}

struct InvoiceLine {
  double amount = 0;
  std::optional<double> rate;  // percent; nothing when the line gives none readable
};

// The VAT rate of a line in percent: 20, "20%", 0.2, "без НДС" (0). Nothing when absent or
// unreadable.
std::optional<double> rate_of(const Json& line) {
  const auto found = line.find("vat_rate");
  if (found == line.end() || found->is_null()) return std::nullopt;
  if (found->is_string() && found->get_ref<const std::string&>().find("без") != std::string::npos) {
    return 0.0;
  }
  std::optional<double> rate = number_value(*found);
  if (rate && *rate > 0 && *rate < 1) *rate *= 100;  // written as a fraction
  return rate;
}

// Quantity × price against the amount: with the price written rounded to the kopeck, the
// product may stray by half a kopeck per unit; with one unit, a kopeck's difference shows.
// An amount that adds the line's VAT to a net price fits as well.
void check_line(const CheckedRecord& line, const std::optional<double>& rate) {
  const std::optional<double> quantity = line.number("quantity");
  const std::optional<double> price = line.number("price");
  const std::optional<double> amount = line.number("amount");
  if (!quantity || !price || !amount) return;
  const double net = *quantity * *price;
  const double tolerance = kHalfKopeck * std::fabs(*quantity);
  if (same_amount(net, *amount, tolerance)) return;
  if (rate && *rate > 0) {
    const double gross = 1 + *rate / 100;
    if (same_amount(net * gross, *amount, tolerance * gross)) return;
  }
  line.warn("amount", kLineAmount, WarningKind::sums);
}

// The lines that are objects with a filled amount; nothing when a line is missing one, since
// then the lines cannot be added up.
std::optional<std::vector<InvoiceLine>> check_lines(const CheckedRecord& invoice) {
  const auto items = invoice.record().find("items");
  if (items == invoice.record().end() || !items->is_array() || items->empty()) return std::nullopt;
  std::vector<InvoiceLine> lines;
  bool complete = true;
  for (size_t i = 0; i < items->size(); ++i) {
    if (!(*items)[i].is_object()) {
      complete = false;
      continue;
    }
    const CheckedRecord line = invoice.element("items", i);
    const std::optional<double> rate = rate_of(line.record());
    check_line(line, rate);
    const std::optional<double> amount = line.number("amount");
    if (!amount) complete = false;
    lines.push_back({amount.value_or(0), rate});
  }
  if (!complete) return std::nullopt;
  return lines;
}

// The VAT readings that fit the lines' rates: on top of or included in the lines' amounts;
// with one rate for all lines also on top of or included in the totals. Nothing unless every
// line gives its rate and one of them is above zero.
std::vector<double> vat_readings(const std::vector<InvoiceLine>& lines,
                                 const std::optional<double>& total,
                                 const std::optional<double>& with_vat) {
  double on_top = 0;
  double included = 0;
  std::optional<double> single_rate;
  bool one_rate = true;
  for (const InvoiceLine& line : lines) {
    if (!line.rate) return {};
    on_top += line.amount * *line.rate / 100;
    included += line.amount * *line.rate / (100 + *line.rate);
    if (single_rate && *single_rate != *line.rate) one_rate = false;
    single_rate = line.rate;
  }
  if (on_top == 0) return {};
  std::vector<double> readings{on_top, included};
  if (one_rate) {
    const double rate = *single_rate;
    if (total) readings.insert(readings.end(), {*total * rate / 100, *total * rate / (100 + rate)});
    if (with_vat) readings.push_back(*with_vat * rate / (100 + rate));
  }
  return readings;
}

}  // namespace

void check_invoice_sums(const CheckedRecord& invoice) {
  const std::optional<std::vector<InvoiceLine>> lines = check_lines(invoice);
  const std::optional<double> total = invoice.number("total_amount");
  const std::optional<double> vat = invoice.number("total_vat");
  const std::optional<double> with_vat = invoice.number("total_with_vat");

  if (lines && total) {
    double sum = 0;
    for (const InvoiceLine& line : *lines) sum += line.amount;
    const bool fits = same_amount(sum, *total, kHalfKopeck) ||
                      (with_vat && same_amount(sum, *with_vat, kHalfKopeck)) ||
                      (vat && (same_amount(sum, *total + *vat, kHalfKopeck) ||
                               same_amount(sum, *total - *vat, kHalfKopeck)));
    if (!fits) invoice.warn("total_amount", kLinesTotal, WarningKind::sums);
  }

  if (total && vat && with_vat && !same_amount(*total + *vat, *with_vat, kHalfKopeck) &&
      !same_amount(*total, *with_vat, kHalfKopeck)) {
    invoice.warn("total_with_vat", kTotalWithVat, WarningKind::sums);
  }

  if (!vat) return;
  const auto has_vat = invoice.record().find("has_vat");
  if (has_vat != invoice.record().end() && has_vat->is_boolean() && !has_vat->get<bool>()) {
    invoice.warn("total_vat", kVatWithoutVat, WarningKind::sums);
    return;
  }
  if (!lines) return;
  const std::vector<double> readings = vat_readings(*lines, total, with_vat);
  // Each line's VAT may have been rounded on its own.
  const double tolerance = kHalfKopeck * static_cast<double>(lines->size() + 1);
  const auto fits = [&](double reading) { return same_amount(*vat, reading, tolerance); };
  if (!readings.empty() && std::none_of(readings.begin(), readings.end(), fits)) {
    invoice.warn("total_vat", kVatRate, WarningKind::sums);
  }
}

}  // namespace docextract::extraction::checks
