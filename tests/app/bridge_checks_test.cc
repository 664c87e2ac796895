// py_process_base64 returns the field checks of a successful extraction beside its data, as
// the page shows them (a failure stays the failure record alone: bridge_process_test.cc);
// py_check_fields runs the same checks again on a record the user corrected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bridge.h"
#include "bridge_fixture.h"
#include "text/base64.h"

namespace docextract::testing {
namespace {

Json process(const BridgeFixture& fixture, const std::string& doc_type) {
  return app::py_process_base64(fixture.context, {{"base64_data", text::base64_encode("Счёт")},
                                                  {"file_name", "doc.txt"},
                                                  {"doc_type", doc_type}});
}

TEST(ProcessBase64Checks, SuccessCarriesTheChecksOfItsType) {
  struct ChecksCase {
    std::string doc_type;
    std::string reply;
    Json checks;
  };
  const std::vector<ChecksCase> cases = {
      {"invoice",
       R"({"items": [{"quantity": 2, "price": 100, "amount": 210}, {"quantity": 1, "price": 5,
           "amount": 5}], "total_amount": 215})",
       Json::array({{{"field", "items.0.amount"},
                     {"message", "Сумма строки не равна количеству × цене — проверьте цифры"}}})},
      {"company", R"({"inn": "7707083893", "bik": "044525225"})", Json::array()},
      {"passport", R"({"Код_подразделения": "77-0001"})",
       Json::array({{{"field", "Код_подразделения"},
                     {"message", "Код подразделения должен иметь вид 123-456 — проверьте код"}}})},
      {"etk", R"({"места_работы": [{"период_работы": "01.02.2016 - 31.12.2015"}]})",
       Json::array(
           {{{"field", "места_работы.0.период_работы"},
             {"message", "Период работы кончается раньше, чем начинается — проверьте даты"}}})},
  };
  for (const ChecksCase& c : cases) {
    BridgeFixture fixture;
    FakeHttpServer provider;
    provider.script({chat_completion_reply(c.reply)});
    fixture.use_provider(provider);

    const Json result = process(fixture, c.doc_type);

    ASSERT_EQ(result["success"], true) << result;
    EXPECT_EQ(result["data"], Json::parse(c.reply)) << c.doc_type << ": checks never change data";
    EXPECT_EQ(result["checks"], c.checks) << c.doc_type;
  }
}

// With the setting reask on, the fields the model changed when asked again come as "reread"
// (the page marks them); with it off there is no such member.
TEST(ProcessBase64Checks, RereadFieldsComeWhenReaskIsOn) {
  const auto company = [](const char* inn) {
    Json record = Json::object();
    for (const char* key :
         {"company_name", "inn", "kpp", "ogrn", "address", "phone", "email", "director",
          "accountant", "bank_name", "bik", "corr_account", "settlement_account"}) {
      record[key] = "";
    }
    record["inn"] = inn;
    return record.dump();
  };
  for (const bool reask : {true, false}) {
    BridgeFixture fixture;
    FakeHttpServer provider;
    provider.script({chat_completion_reply(company("7707083894")),
                     chat_completion_reply(company("7707083893"))});
    write_file(fixture.context.paths.settings_path,
               Json{{"ai_provider", "lmstudio"},
                    {"ai_endpoint_lmstudio", provider.url() + "/v1"},
                    {"reask", reask}}
                   .dump());

    const Json result = process(fixture, "company");

    ASSERT_EQ(result["success"], true) << result;
    if (reask) {
      EXPECT_EQ(result["reread"], Json::array({"inn"})) << result;
      EXPECT_EQ(result["data"]["inn"], "7707083893");
    } else {
      EXPECT_FALSE(result.contains("reread")) << result;
      EXPECT_EQ(result["data"]["inn"], "7707083894");
    }
    EXPECT_EQ(provider.request_count(), reask ? 2u : 1u);
  }
}

TEST(CheckFields, ACorrectedRecordIsCheckedAsAProcessedOneIs) {
  const BridgeFixture fixture;
  struct Case {
    std::string doc_type;
    Json data;
    Json fields;  // the fields warned about
  };
  const std::vector<Case> cases = {
      // The row's sum corrected: nothing left to warn about.
      {"invoice", Json::parse(R"({"items": [{"quantity": 2, "price": 100, "amount": 200}]})"),
       Json::array()},
      {"invoice", Json::parse(R"({"items": [{"quantity": 2, "price": 100, "amount": 210}]})"),
       Json::array({"items.0.amount"})},
      {"company", Json::parse(R"({"inn": "7707083894"})"), Json::array({"inn"})},
      {"company", Json::parse(R"({"inn": "7707083893"})"), Json::array()},
  };
  for (const Case& c : cases) {
    const Json result =
        app::py_check_fields(fixture.context, {{"doc_type", c.doc_type}, {"data", c.data}});
    ASSERT_EQ(result["success"], true) << result;
    Json fields = Json::array();
    for (const Json& check : result["checks"]) fields.push_back(check["field"]);
    EXPECT_EQ(fields, c.fields) << c.data;
  }
  EXPECT_EQ(app::py_check_fields(fixture.context, {{"doc_type", "letter"}, {"data", {}}}),
            (Json{{"success", false}, {"error", "Неизвестный тип документа"}}));
  EXPECT_EQ(app::py_check_fields(fixture.context, {{"doc_type", "company"}})["success"], false);
}

}  // namespace
}  // namespace docextract::testing
