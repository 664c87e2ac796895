// Whether an answer fits its type's schema, and the first problem named as the model is told it.
#include "extraction/schema_fit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "extraction/document_types.h"

namespace docextract {
namespace {

const Json& schema_of(const char* type) {
  return extraction::answer_schema(*extraction::find_document_type(type));
}

// An invoice answer with every key, values as a model writes them.
Json invoice() {
  return Json::parse(R"({
    "requisites": {"organization_name": "ООО «Ромашка»", "inn": "7707083893", "kpp": null,
                   "ogrn": "", "address": "", "phone": "", "bank_name": "", "bik": "",
                   "checking_account": "", "corr_account": ""},
    "invoice_number": "15", "invoice_date": "01.02.2025",
    "items": [{"name": "Бумага", "quantity": 2, "unit": "шт", "price": 100.5, "amount": 201,
               "vat_rate": 20},
              {"name": "Ручка", "quantity": 1, "unit": null, "price": 5, "amount": 5,
               "vat_rate": null}],
    "total_amount": 206, "total_vat": 41.2, "total_with_vat": 247.2, "has_vat": true})");
}

Json invoice_with(const Json::json_pointer& at, const Json& value) {
  Json answer = invoice();
  answer[at] = value;
  return answer;
}

Json invoice_without(const Json::json_pointer& parent, const std::string& key) {
  Json answer = invoice();
  answer[parent].erase(key);
  return answer;
}

TEST(SchemaFit, FirstProblemAsTheModelIsToldIt) {
  using Pointer = Json::json_pointer;
  struct Case {
    const char* what;
    std::optional<Json> answer;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"fits", invoice(), ""},
      {"no JSON", std::nullopt, "Ответ не является JSON"},
      {"a list", Json::array({invoice()}), "Ответ должен быть объектом, а не списком"},
      {"a number", Json(0), "Ответ должен быть объектом, а не числом"},
      {"top-level key missing", invoice_without(Pointer(""), "invoice_number"),
       "В ответе нет поля \"invoice_number\""},
      {"nested key missing", invoice_without(Pointer("/requisites"), "inn"),
       "В ответе нет поля \"requisites.inn\""},
      {"key missing in a list", invoice_without(Pointer("/items/1"), "amount"),
       "В ответе нет поля \"items.1.amount\""},
      {"an amount as text", invoice_with(Pointer("/items/1/amount"), "5,00"),
       "Значение поля \"items.1.amount\" должно быть числом или null, а не строкой"},
      {"a text as a number", invoice_with(Pointer("/requisites/inn"), 7707083893),
       "Значение поля \"requisites.inn\" должно быть строкой или null, а не числом"},
      {"a yes as text", invoice_with(Pointer("/has_vat"), "да"),
       "Значение поля \"has_vat\" должно быть логическим значением (true или false) или null, "
       "а не строкой"},
      {"the list as an object", invoice_with(Pointer("/items"), Json::object()),
       "Значение поля \"items\" должно быть списком, а не объектом"},
      {"a line that is not an object", invoice_with(Pointer("/items/0"), "Бумага"),
       "Значение поля \"items.0\" должно быть объектом, а не строкой"},
      {"extra key", invoice_with(Pointer("/note"), "срочно"), "В ответе лишнее поле \"note\""},
      {"extra key in a line", invoice_with(Pointer("/items/0/discount"), 0),
       "В ответе лишнее поле \"items.0.discount\""},
      {"an empty list fits", invoice_with(Pointer("/items"), Json::array()), ""},
      {"requisites as null", invoice_with(Pointer("/requisites"), nullptr),
       "Значение поля \"requisites\" должно быть объектом, а не null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extraction::schema_problem(c.answer, schema_of("invoice")), c.problem) << c.what;
  }
}

TEST(SchemaFit, AnEmptyObjectLacksItsTypesFirstKey) {
  for (const extraction::DocumentType& type : extraction::document_types()) {
    const Json& schema = extraction::answer_schema(type);
    EXPECT_EQ(extraction::schema_problem(Json::object(), schema),
              "В ответе нет поля \"" + schema["required"][0].get<std::string>() + "\"")
        << type.key;
  }
}

TEST(SchemaFit, WholeNumbersAndListsOfKinds) {
  const Json whole = {{"type", "integer"}};
  EXPECT_EQ(extraction::schema_problem(Json(2.0), whole), "");
  EXPECT_EQ(extraction::schema_problem(Json(2.5), whole),
            "Ответ должен быть целым числом, а не числом");
  const Json three = {{"type", {"number", "string", "null"}}};
  EXPECT_EQ(
      extraction::schema_problem(Json(true), three),
      "Ответ должен быть числом, строкой или null, а не логическим значением (true или false)");
}

}  // namespace
}  // namespace docextract
