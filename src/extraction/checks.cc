// Which fields of which document type get which check.
#include "extraction/checks.h"

#include <array>

#include "extraction/check_rules.h"

namespace docextract::extraction {
namespace {

using checks::CheckedRecord;
using checks::DateForm;
using std::chrono::year_month_day;

constexpr std::string_view kPassportTooEarly =
    "Паспорт выдан раньше, чем владельцу исполнилось 14 лет — проверьте дату выдачи и дату "
    "рождения";
constexpr std::string_view kLicenceTooEarly =
    "Водительское удостоверение выдано раньше, чем владельцу исполнилось 16 лет — проверьте "
    "дату выдачи и дату рождения";
constexpr int kPassportAge = 14;
constexpr int kLicenceAge = 16;  // categories M and A1

// A record may carry a SNILS that its prompt does not ask for.
constexpr std::array<std::string_view, 2> kSnilsKeys{"СНИЛС", "snils"};

void check_organisation(const CheckedRecord& record, std::string_view settlement_key) {
  checks::check_inn(record, "inn", checks::InnHolder::organisation_or_person);
  checks::check_kpp(record, "kpp");
  checks::check_ogrn(record, "ogrn");
  checks::check_bank_details(record, {"bik", settlement_key, "corr_account"});
}

void check_company(const CheckedRecord& record, year_month_day) {
  check_organisation(record, "settlement_account");
}

void check_invoice(const CheckedRecord& record, year_month_day today) {
  if (const std::optional<CheckedRecord> requisites = record.member("requisites")) {
    check_organisation(*requisites, "checking_account");
  }
  checks::check_date(record, "invoice_date", DateForm::any, today);
  checks::check_invoice_sums(record);
}

void check_anketa(const CheckedRecord& record, year_month_day today) {
  const auto birth = checks::check_date(record, "Дата_рождения", DateForm::required, today);
  const auto passport_issued =
      checks::check_date(record, "Дата_выдачи_паспорта", DateForm::required, today);
  const auto licence_issued =
      checks::check_date(record, "Дата_выдачи_ВУ", DateForm::required, today);
  checks::check_age_at_issue(record, "Дата_выдачи_паспорта", birth, passport_issued, kPassportAge,
                             kPassportTooEarly);
  checks::check_age_at_issue(record, "Дата_выдачи_ВУ", birth, licence_issued, kLicenceAge,
                             kLicenceTooEarly);
  checks::check_passport_number(record, "Паспорт");
  checks::check_inn(record, "ИНН", checks::InnHolder::person);
}

void check_passport(const CheckedRecord& record, year_month_day today) {
  const auto birth = checks::check_date(record, "Дата_рождения", DateForm::required, today);
  const auto issued = checks::check_date(record, "Дата_выдачи", DateForm::required, today);
  checks::check_age_at_issue(record, "Дата_выдачи", birth, issued, kPassportAge, kPassportTooEarly);
  checks::check_passport_number(record, "Номер_паспорта");
  checks::check_department_code(record, "Код_подразделения");
}

void check_driver_license(const CheckedRecord& record, year_month_day today) {
  const auto birth = checks::check_date(record, "Дата_рождения", DateForm::required, today);
  const auto issued = checks::check_date(record, "Дата_выдачи", DateForm::required, today);
  checks::check_age_at_issue(record, "Дата_выдачи", birth, issued, kLicenceAge, kLicenceTooEarly);
}

void check_diploma(const CheckedRecord& record, year_month_day today) {
  checks::check_date(record, "Дата_выдачи", DateForm::required, today);
}

void check_patent(const CheckedRecord& record, year_month_day today) {
  checks::check_date(record, "Дата_рождения", DateForm::required, today);
  checks::check_inn(record, "ИНН", checks::InnHolder::person);
}

void check_etk(const CheckedRecord& record, year_month_day today) {
  const auto places = record.record().find("места_работы");
  if (places == record.record().end() || !places->is_array()) return;
  for (size_t i = 0; i < places->size(); ++i) {
    if ((*places)[i].is_object()) {
      checks::check_period(record.element("места_работы", i), "период_работы", today);
    }
  }
}

struct TypeChecks {
  std::string_view key;
  void (*check)(const CheckedRecord& record, year_month_day today);
};

constexpr std::array<TypeChecks, 8> kTypeChecks{{
    {"company", &check_company},
    {"invoice", &check_invoice},
    {"anketa", &check_anketa},
    {"passport", &check_passport},
    {"driver_license", &check_driver_license},
    {"diploma", &check_diploma},
    {"patent", &check_patent},
    {"etk", &check_etk},
}};

}  // namespace

std::vector<FieldWarning> check_record(std::string_view doc_type, const Json& data,
                                       year_month_day today) {
  std::vector<FieldWarning> warnings;
  if (!data.is_object()) return warnings;
  const CheckedRecord record(data, "", warnings);
  for (const TypeChecks& type : kTypeChecks) {
    if (type.key != doc_type) continue;
    type.check(record, today);
    for (std::string_view key : kSnilsKeys) checks::check_snils(record, key);
  }
  return warnings;
}

bool is_misreading(const FieldWarning& warning) { return warning.kind != WarningKind::other; }

Json to_json(const std::vector<FieldWarning>& warnings) {
  Json list = Json::array();
  for (const FieldWarning& warning : warnings) {
    list.push_back({{"field", warning.field}, {"message", warning.message}});
  }
  return list;
}

Json to_json_with_checks(std::string_view doc_type, const service::ExtractionResult& result,
                         year_month_day today) {
  Json record = service::to_json(result);
  if (!result.success) return record;
  record["checks"] = to_json(check_record(doc_type, result.data, today));
  if (result.reread) record["reread"] = *result.reread;
  return record;
}

}  // namespace docextract::extraction
