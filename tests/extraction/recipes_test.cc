// One scripted model reply per document type, through the fake provider: only the listed
// fields change, keys the model left out stay out, extra keys stay in and keep their place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_provider.h"

namespace docextract {
namespace {

using Operation = service::ExtractionResult (service::AIService::*)(const std::string&) const;

struct RecipeCase {
  std::string name;
  Operation operation;
  std::string reply;
  Json expected;  // the exact data, member order included
};

TEST(Recipes, NormaliseOnlyTheListedFields) {
  const std::vector<RecipeCase> cases = {
      {"company passes through unchanged", &service::AIService::extract_company,
       "Реквизиты:\n```json\n{\"company_name\": \" ООО  «Ромашка» \", \"inn\": \"77-07 083893\", "
       "\"phone\": \"8 (916) 123-45-67\", \"bik\": 44525225, \"extra\": null}\n```",
       Json{{"company_name", " ООО  «Ромашка» "},
            {"inn", "77-07 083893"},
            {"phone", "8 (916) 123-45-67"},
            {"bik", 44525225},
            {"extra", nullptr}}},
      {"invoice passes through unchanged", &service::AIService::extract_invoice,
       "{\"requisites\": {\"inn\": \" 7707 \"}, \"invoice_date\": \"05/03/2024\", "
       "\"items\": [{\"name\": \"Бумага\", \"quantity\": 1.0, \"vat_rate\": 20}], "
       "\"has_vat\": true}",
       Json{{"requisites", {{"inn", " 7707 "}}},
            {"invoice_date", "05/03/2024"},
            {"items", Json::array({{{"name", "Бумага"}, {"quantity", 1.0}, {"vat_rate", 20}}})},
            {"has_vat", true}}},
      {"anketa", &service::AIService::extract_anketa,
       "```json\n{\"ФИО\": \" Иванов  Иван \", \"Дата_рождения\": \"05/03/1990\", "
       "\"Место_рождения\": \"гор.  Москва ,; \", \"Паспорт\": \"45 06 № 123456\", "
       "\"Дата_выдачи_паспорта\": \"2010-04-01\", \"Кем_выдан_паспорт\": \" ОВД \", "
       "\"Водительское_удостоверение\": \"99 ab 123456\", \"Дата_выдачи_ВУ\": \" 01.02.2015 \", "
       "\"ИНН\": \"ИНН 7707-083893\", \"Телефон\": \"8 (916) 123-45-67\", \"Хобби\": \" шахматы \"}"
       "\n```",
       Json{{"ФИО", " Иванов  Иван "},
            {"Дата_рождения", "05.03.1990"},
            {"Место_рождения", "гор. Москва"},
            {"Паспорт", "4506123456"},
            {"Дата_выдачи_паспорта", "01.04.2010"},
            {"Кем_выдан_паспорт", " ОВД "},
            {"Водительское_удостоверение", "99AB123456"},
            {"Дата_выдачи_ВУ", "01.02.2015"},
            {"ИНН", "7707083893"},
            {"Телефон", "+79161234567"},
            {"Хобби", " шахматы "}}},
      {"anketa: numbers in ИНН and Телефон; empty values untouched",
       &service::AIService::extract_anketa,
       "{\"ИНН\": 7707083893, \"Телефон\": 0, \"Паспорт\": \"\", \"Дата_рождения\": null, "
       "\"Место_рождения\": false}",
       Json{{"ИНН", ""},
            {"Телефон", 0},
            {"Паспорт", ""},
            {"Дата_рождения", nullptr},
            {"Место_рождения", false}}},
      {"anketa: non-zero phone number", &service::AIService::extract_anketa,
       "{\"Телефон\": 89161234567, \"ИНН\": 0}", Json{{"Телефон", ""}, {"ИНН", 0}}},
      {"passport", &service::AIService::extract_passport,
       "```json\n{\"ФИО\": \"Петров П. П.\", \"Дата_рождения\": \"1990-03-05\", "
       "\"Место_рождения\": \" гор.  Тула, \", \"Номер_паспорта\": \"45 06 № 123456\", "
       "\"Дата_выдачи\": \"01/04/2010\", \"Кем_выдан\": \"ОВД\", "
       "\"Код_подразделения\": \"код 770-001.\"}\n```",
       Json{{"ФИО", "Петров П. П."},
            {"Дата_рождения", "05.03.1990"},
            {"Место_рождения", " гор.  Тула, "},
            {"Номер_паспорта", "4506123456"},
            {"Дата_выдачи", "01.04.2010"},
            {"Кем_выдан", "ОВД"},
            {"Код_подразделения", "770-001"}}},
      {"driver_license, keys left out stay out", &service::AIService::extract_driver_license,
       "{\"Номер_ВУ\": \"99 ab 123456\", \"Дата_выдачи\": \"2015-02-01\"}",
       Json{{"Номер_ВУ", "99AB123456"}, {"Дата_выдачи", "01.02.2015"}}},
      {"diploma", &service::AIService::extract_diploma,
       "{\"ФИО\": \"Сидоров\", \"Дата_выдачи\": \"30/06/2012\", "
       "\"Регистрационный_номер\": \"РН-12 AB 345\", \"Наименование_ВУЗа\": \" МГУ \", "
       "\"Номер_бланка\": \"№ 107 012.\", \"Специальность\": \"Физика\"}",
       Json{{"ФИО", "Сидоров"},
            {"Дата_выдачи", "30.06.2012"},
            {"Регистрационный_номер", "12345"},
            {"Наименование_ВУЗа", " МГУ "},
            {"Номер_бланка", "107 012"},
            {"Специальность", "Физика"}}},
      {"patent: INN split off an empty ИНН", &service::AIService::extract_patent,
       "{\"ФИО\": \"Алиев\", \"Дата_рождения\": \"1985-07-09\", "
       "\"Номер_документа\": \"12 № 34 / 5 67\", \"ИНН\": \"\"}",
       Json{{"ФИО", "Алиев"},
            {"Дата_рождения", "09.07.1985"},
            {"Номер_документа", "12 № 34"},
            {"ИНН", "567"}}},
      {"patent: a filled ИНН is kept and cleaned", &service::AIService::extract_patent,
       "{\"Номер_документа\": \"12 № 34 / 5 67\", \"ИНН\": \" 77 07 \"}",
       Json{{"Номер_документа", "12 № 34"}, {"ИНН", "7707"}}},
      {"patent: an ИНН of 0 is replaced", &service::AIService::extract_patent,
       "{\"ИНН\": 0, \"Номер_документа\": \"12/345\"}",
       Json{{"ИНН", "345"}, {"Номер_документа", "12"}}},
      {"patent: a missing ИНН is added", &service::AIService::extract_patent,
       "{\"Номер_документа\": \" 12 34 / ИНН 567 \"}",
       Json{{"Номер_документа", "12 34"}, {"ИНН", "567"}}},
      {"patent: nothing after the slash", &service::AIService::extract_patent,
       "{\"Номер_документа\": \"12 34/\", \"ИНН\": 0}",
       Json{{"Номер_документа", "12 34"}, {"ИНН", 0}}},
      {"patent: no slash, number untouched", &service::AIService::extract_patent,
       "{\"Номер_документа\": \" 12 № 34 \", \"ИНН\": 7707}",
       Json{{"Номер_документа", " 12 № 34 "}, {"ИНН", ""}}},
  };

  testing::FakeProvider provider;
  auto path = provider.document("Документ");
  for (const RecipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    provider.reply_with(c.reply);
    service::ExtractionResult result = (provider.service().*c.operation)(path.string());
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.data.dump(), c.expected.dump());
    EXPECT_EQ(result.file_name, "doc.txt");
  }
}

}  // namespace
}  // namespace docextract
