// Questionnaire, passport, driver's licence, diploma and work patent: the pipeline with the
// type's prompt and a normalisation step built from the field normalisers.
#include <initializer_list>
#include <string_view>

#include "extraction/normalizers.h"
#include "extraction/pipeline.h"
#include "extraction/type_normalizers.h"
#include "service/ai_service.h"

namespace docextract::extraction {
namespace {

using FieldNormaliser = Json (*)(const Json&);

// Replaces the field's value by its normalised form when the field is present and its value
// is not empty; keys the model left out stay out.
void normalize_fields(Json& record, std::initializer_list<std::string_view> keys,
                      FieldNormaliser normalise) {
  for (std::string_view key : keys) {
    auto field = record.find(key);
    if (field != record.end() && !is_empty_value(*field)) *field = normalise(*field);
  }
}

}  // namespace

void normalize_anketa(Json& record) {
  normalize_fields(record, {"Место_рождения"}, _clean_place_of_birth);
  normalize_fields(record, {"Паспорт"}, _clean_passport_number);
  normalize_fields(record, {"Водительское_удостоверение"}, _clean_driver_license_number);
  normalize_fields(record, {"ИНН"}, _clean_inn);
  normalize_fields(record, {"Телефон"}, _clean_phone);
  normalize_fields(record, {"Дата_рождения", "Дата_выдачи_паспорта", "Дата_выдачи_ВУ"},
                   _clean_date);
}

void normalize_passport(Json& record) {
  normalize_fields(record, {"Номер_паспорта"}, _clean_passport_number);
  normalize_fields(record, {"Код_подразделения"}, _clean_department_code);
  normalize_fields(record, {"Дата_рождения", "Дата_выдачи"}, _clean_date);
}

void normalize_driver_license(Json& record) {
  normalize_fields(record, {"Номер_ВУ"}, _clean_driver_license_number);
  normalize_fields(record, {"Дата_рождения", "Дата_выдачи"}, _clean_date);
}

void normalize_diploma(Json& record) {
  normalize_fields(record, {"Номер_бланка"}, _clean_diploma_number);
  normalize_fields(record, {"Регистрационный_номер"}, _clean_passport_number);
  normalize_fields(record, {"Дата_выдачи"}, _clean_date);
}

void normalize_patent(Json& record) {
  auto number = record.find("Номер_документа");
  if (number != record.end() && !is_empty_value(*number)) {
    if (auto split = _split_patent_number_and_inn(*number)) {
      *number = split->number;
      auto inn = record.find("ИНН");
      if (split->inn && (inn == record.end() || is_empty_value(*inn))) {
        record["ИНН"] = *split->inn;
      }
    }
  }
  normalize_fields(record, {"ИНН"}, _clean_inn);
  normalize_fields(record, {"Дата_рождения"}, _clean_date);
}

}  // namespace docextract::extraction

namespace docextract::service {

ExtractionResult AIService::extract_anketa(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, "anketa", extraction::normalize_anketa);
}

ExtractionResult AIService::extract_passport(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, "passport", extraction::normalize_passport);
}

ExtractionResult AIService::extract_driver_license(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, "driver_license",
                                  extraction::normalize_driver_license);
}

ExtractionResult AIService::extract_diploma(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, "diploma", extraction::normalize_diploma);
}

ExtractionResult AIService::extract_patent(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, "patent", extraction::normalize_patent);
}

}  // namespace docextract::service
