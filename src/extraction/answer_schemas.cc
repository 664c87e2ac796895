// The answer schemas, written out as the providers receive them. A test holds each against the
// keys of its prompt, so that the two never drift apart.
#include "extraction/answer_schemas.h"

namespace docextract::extraction {

const std::string_view kCompanySchema = R"JSON({
  "type": "object",
  "properties": {
    "company_name": {"type": ["string", "null"]},
    "inn": {"type": ["string", "null"]},
    "kpp": {"type": ["string", "null"]},
    "ogrn": {"type": ["string", "null"]},
    "address": {"type": ["string", "null"]},
    "phone": {"type": ["string", "null"]},
    "email": {"type": ["string", "null"]},
    "director": {"type": ["string", "null"]},
    "accountant": {"type": ["string", "null"]},
    "bank_name": {"type": ["string", "null"]},
    "bik": {"type": ["string", "null"]},
    "corr_account": {"type": ["string", "null"]},
    "settlement_account": {"type": ["string", "null"]}
  },
  "required": ["company_name", "inn", "kpp", "ogrn", "address", "phone", "email", "director", "accountant", "bank_name", "bik", "corr_account", "settlement_account"],
  "additionalProperties": false
})JSON";

const std::string_view kInvoiceSchema = R"JSON({
  "type": "object",
  "properties": {
    "requisites": {
      "type": "object",
      "properties": {
        "organization_name": {"type": ["string", "null"]},
        "inn": {"type": ["string", "null"]},
        "kpp": {"type": ["string", "null"]},
        "ogrn": {"type": ["string", "null"]},
        "address": {"type": ["string", "null"]},
        "phone": {"type": ["string", "null"]},
        "bank_name": {"type": ["string", "null"]},
        "bik": {"type": ["string", "null"]},
        "checking_account": {"type": ["string", "null"]},
        "corr_account": {"type": ["string", "null"]}
      },
      "required": ["organization_name", "inn", "kpp", "ogrn", "address", "phone", "bank_name", "bik", "checking_account", "corr_account"],
      "additionalProperties": false
    },
    "invoice_number": {"type": ["string", "null"]},
    "invoice_date": {"type": ["string", "null"]},
    "items": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "name": {"type": ["string", "null"]},
          "quantity": {"type": ["number", "null"]},
          "unit": {"type": ["string", "null"]},
          "price": {"type": ["number", "null"]},
          "amount": {"type": ["number", "null"]},
          "vat_rate": {"type": ["number", "null"]}
        },
        "required": ["name", "quantity", "unit", "price", "amount", "vat_rate"],
        "additionalProperties": false
      }
    },
    "total_amount": {"type": ["number", "null"]},
    "total_vat": {"type": ["number", "null"]},
    "total_with_vat": {"type": ["number", "null"]},
    "has_vat": {"type": ["boolean", "null"]}
  },
  "required": ["requisites", "invoice_number", "invoice_date", "items", "total_amount", "total_vat", "total_with_vat", "has_vat"],
  "additionalProperties": false
})JSON";

const std::string_view kAnketaSchema = R"JSON({
  "type": "object",
  "properties": {
    "ФИО": {"type": ["string", "null"]},
    "Дата_рождения": {"type": ["string", "null"]},
    "Место_рождения": {"type": ["string", "null"]},
    "Паспорт": {"type": ["string", "null"]},
    "Дата_выдачи_паспорта": {"type": ["string", "null"]},
    "Кем_выдан_паспорт": {"type": ["string", "null"]},
    "Адрес_регистрации": {"type": ["string", "null"]},
    "Адрес_фактического_проживания": {"type": ["string", "null"]},
    "Водительское_удостоверение": {"type": ["string", "null"]},
    "Дата_выдачи_ВУ": {"type": ["string", "null"]},
    "Уголовная_административная_ответственность": {"type": ["string", "null"]},
    "ИНН": {"type": ["string", "null"]},
    "Телефон": {"type": ["string", "null"]}
  },
  "required": ["ФИО", "Дата_рождения", "Место_рождения", "Паспорт", "Дата_выдачи_паспорта", "Кем_выдан_паспорт", "Адрес_регистрации", "Адрес_фактического_проживания", "Водительское_удостоверение", "Дата_выдачи_ВУ", "Уголовная_административная_ответственность", "ИНН", "Телефон"],
  "additionalProperties": false
})JSON";

const std::string_view kPassportSchema = R"JSON({
  "type": "object",
  "properties": {
    "ФИО": {"type": ["string", "null"]},
    "Дата_рождения": {"type": ["string", "null"]},
    "Место_рождения": {"type": ["string", "null"]},
    "Номер_паспорта": {"type": ["string", "null"]},
    "Дата_выдачи": {"type": ["string", "null"]},
    "Кем_выдан": {"type": ["string", "null"]},
    "Код_подразделения": {"type": ["string", "null"]}
  },
  "required": ["ФИО", "Дата_рождения", "Место_рождения", "Номер_паспорта", "Дата_выдачи", "Кем_выдан", "Код_подразделения"],
  "additionalProperties": false
})JSON";

const std::string_view kDriverLicenseSchema = R"JSON({
  "type": "object",
  "properties": {
    "ФИО": {"type": ["string", "null"]},
    "Дата_рождения": {"type": ["string", "null"]},
    "Номер_ВУ": {"type": ["string", "null"]},
    "Дата_выдачи": {"type": ["string", "null"]}
  },
  "required": ["ФИО", "Дата_рождения", "Номер_ВУ", "Дата_выдачи"],
  "additionalProperties": false
})JSON";

const std::string_view kDiplomaSchema = R"JSON({
  "type": "object",
  "properties": {
    "ФИО": {"type": ["string", "null"]},
    "Дата_выдачи": {"type": ["string", "null"]},
    "Регистрационный_номер": {"type": ["string", "null"]},
    "Наименование_ВУЗа": {"type": ["string", "null"]},
    "Присвоена_квалификация": {"type": ["string", "null"]},
    "Номер_бланка": {"type": ["string", "null"]},
    "Специальность": {"type": ["string", "null"]}
  },
  "required": ["ФИО", "Дата_выдачи", "Регистрационный_номер", "Наименование_ВУЗа", "Присвоена_квалификация", "Номер_бланка", "Специальность"],
  "additionalProperties": false
})JSON";

const std::string_view kPatentSchema = R"JSON({
  "type": "object",
  "properties": {
    "ФИО": {"type": ["string", "null"]},
    "Дата_рождения": {"type": ["string", "null"]},
    "Гражданство": {"type": ["string", "null"]},
    "Номер_документа": {"type": ["string", "null"]},
    "Номер_удостоверяющего_документа": {"type": ["string", "null"]},
    "Вид_деятельности": {"type": ["string", "null"]},
    "ИНН": {"type": ["string", "null"]}
  },
  "required": ["ФИО", "Дата_рождения", "Гражданство", "Номер_документа", "Номер_удостоверяющего_документа", "Вид_деятельности", "ИНН"],
  "additionalProperties": false
})JSON";

const std::string_view kEtkSchema = R"JSON({
  "type": "object",
  "properties": {
    "места_работы": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "период_работы": {"type": ["string", "null"]},
          "место_работы": {"type": ["string", "null"]}
        },
        "required": ["период_работы", "место_работы"],
        "additionalProperties": false
      }
    }
  },
  "required": ["места_работы"],
  "additionalProperties": false
})JSON";

}  // namespace docextract::extraction
