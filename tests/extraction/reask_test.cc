// Asking the model again (the setting "reask") against a fake OpenAI-compatible provider on
// 127.0.0.1: what the follow-up says and carries, which answer is kept, which fields are marked
// as reread, how many calls are made, and when none is.
#include "extraction/reask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "check_test_data.h"
#include "extraction/document_types.h"
#include "fake_provider.h"

namespace docextract {
namespace {

using extraction::test_data::kBankInn;
using extraction::test_data::kBankOgrn;
using extraction::test_data::with_changed_last_digit;
using testing::chat_completion_reply;
using testing::FakeProvider;

const Json kReaskOn = {{"reask", true}};
const std::string kWholeAgain =
    "Верни весь JSON заново — со всеми полями из задания и без пояснений.";
const std::string kWrongInn = with_changed_last_digit(std::string(kBankInn));
const std::string kWrongOgrn = with_changed_last_digit(std::string(kBankOgrn));

const std::string kInnFollowUp =
    "Проверка не сошлась в полях:\n"
    "- \"inn\": Контрольное число ИНН не сходится\n"
    "Посмотри на документ ещё раз, перечитай эти поля. " +
    kWholeAgain;

// A company record with every key of its schema: empty texts, then `filled`.
Json company(const Json& filled) {
  Json record = Json::object();
  const Json& schema = extraction::answer_schema(*extraction::find_document_type("company"));
  for (const Json& key : schema["required"]) record[key.get<std::string>()] = "";
  record.update(filled);
  return record;
}

std::string company_reply(const std::string& inn,
                          const std::string& ogrn = std::string(kBankOgrn)) {
  return company({{"company_name", "ООО «Ромашка»"}, {"inn", inn}, {"ogrn", ogrn}}).dump();
}

Json messages_of(const FakeProvider& provider, size_t request) {
  return provider.server.requests().at(request).json()["messages"];
}

Json assistant(const std::string& text) { return {{"role", "assistant"}, {"content", text}}; }
Json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }

// The reasons the service reports for asking again.
struct Recorded {
  Recorded() {
    events.reasked = [this](std::string_view reason) { reasons.emplace_back(reason); };
  }
  Recorded(const Recorded&) = delete;
  std::vector<std::string> reasons;
  service::ServiceEvents events;
};

TEST(Reask, ProseFirstIsAskedAgainWithTheReplyAndWhatWasWrong) {
  FakeProvider provider;
  const std::string prose = "Это реквизиты ООО «Ромашка», ИНН " + std::string(kBankInn) + ".";
  const std::string json = company_reply(std::string(kBankInn));
  provider.server.script({chat_completion_reply(prose), chat_completion_reply(json)});
  const auto path = provider.document("ООО «Ромашка»");
  Recorded recorded;
  service::AIService ai = provider.service(kReaskOn);
  ai.events = &recorded.events;

  const service::ExtractionResult result = ai.extract_company(path.string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.data, Json::parse(json));
  ASSERT_EQ(provider.server.request_count(), 2u);
  const Json first = messages_of(provider, 0);
  EXPECT_EQ(
      messages_of(provider, 1),
      Json::array({first.at(0), assistant(prose), user("Ответ не является JSON. " + kWholeAgain)}));
  // The rest of the request is the first one's.
  Json body = provider.server.requests()[1].json();
  Json first_body = provider.server.requests()[0].json();
  body.erase("messages");
  first_body.erase("messages");
  EXPECT_EQ(body, first_body);
  ASSERT_TRUE(result.reread);
  EXPECT_EQ(*result.reread, std::vector<std::string>{}) << "the answer checked is the JSON one";
  EXPECT_EQ(result.unread_reply, "");
  EXPECT_EQ(recorded.reasons, std::vector<std::string>{"no_json"});
}

TEST(Reask, AWrongCheckDigitIsAskedAboutAndTheRightOneKept) {
  FakeProvider provider;
  const std::string wrong = company_reply(kWrongInn);
  const std::string right = company_reply(std::string(kBankInn));
  provider.server.script({chat_completion_reply(wrong), chat_completion_reply(right)});
  const auto path = provider.document("ООО «Ромашка»");
  Recorded recorded;
  service::AIService ai = provider.service(kReaskOn);
  ai.events = &recorded.events;

  const service::ExtractionResult result = ai.extract_company(path.string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.data["inn"], kBankInn);
  ASSERT_TRUE(result.reread);
  EXPECT_EQ(*result.reread, std::vector<std::string>{"inn"});
  ASSERT_EQ(provider.server.request_count(), 2u);
  EXPECT_EQ(messages_of(provider, 1),
            Json::array({messages_of(provider, 0).at(0), assistant(wrong), user(kInnFollowUp)}));
  EXPECT_EQ(recorded.reasons, std::vector<std::string>{"checks"});
}

// A model that stays wrong: the answer that passes more of the checks is kept, a tie keeps the
// first, and no third call is made though the provider would now answer right.
TEST(Reask, AModelThatStaysWrongKeepsTheBetterAnswerWithinOneMoreCall) {
  struct Case {
    const char* what;
    std::string again;
  };
  const std::vector<Case> cases = {
      {"worse: the OGRN is now wrong too", company_reply(kWrongInn, kWrongOgrn)},
      {"the same wrong INN", company_reply(kWrongInn)},
      {"the INN left out", company_reply("")},
      {"no JSON at all", "Не могу разобрать документ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProvider provider;
    const std::string first = company_reply(kWrongInn);
    provider.server.script({chat_completion_reply(first), chat_completion_reply(c.again),
                            chat_completion_reply(company_reply(std::string(kBankInn)))});
    const service::ExtractionResult result =
        provider.service(kReaskOn).extract_company(provider.document("ООО").string());
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.data, Json::parse(first));
    EXPECT_EQ(result.reread, std::vector<std::string>{});
    EXPECT_EQ(provider.server.request_count(), 2u);
  }
}

// An answer beside the schema is asked about first; the fitting answer that follows still
// fails the checks and is asked about in the same conversation; that is the second and last
// extra call.
TEST(Reask, ShapeThenChecksMakeTwoExtraCallsInOneConversation) {
  FakeProvider provider;
  Json missing = company({{"inn", kWrongInn}});
  missing.erase("email");
  const std::string shapeless = missing.dump();
  const std::string fitting = company_reply(kWrongInn, kWrongOgrn);
  const std::string better = company_reply(kWrongInn);  // the OGRN read right this time
  provider.server.script({chat_completion_reply(shapeless), chat_completion_reply(fitting),
                          chat_completion_reply(better),
                          chat_completion_reply(company_reply(std::string(kBankInn)))});
  Recorded recorded;
  service::AIService ai = provider.service(kReaskOn);
  ai.events = &recorded.events;

  const service::ExtractionResult result = ai.extract_company(provider.document("ООО").string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.data, Json::parse(better));
  EXPECT_EQ(result.reread, std::vector<std::string>{"ogrn"});
  ASSERT_EQ(provider.server.request_count(), 3u);
  const std::string checks_follow_up =
      "Проверка не сошлась в полях:\n"
      "- \"inn\": Контрольное число ИНН не сходится\n"
      "- \"ogrn\": Контрольная цифра ОГРН не сходится\n"
      "Посмотри на документ ещё раз, перечитай эти поля. " +
      kWholeAgain;
  EXPECT_EQ(messages_of(provider, 2),
            Json::array({messages_of(provider, 0).at(0), assistant(shapeless),
                         user("В ответе нет поля \"email\". " + kWholeAgain), assistant(fitting),
                         user(checks_follow_up)}));
  EXPECT_EQ(recorded.reasons, (std::vector<std::string>{"schema", "checks"}));
}

TEST(Reask, OffAsksOnceExactlyAsWithoutTheSetting) {
  for (const Json& settings : {Json::object(), Json{{"reask", false}}, Json{{"reask", "true"}}}) {
    SCOPED_TRACE(settings.dump());
    FakeProvider provider;
    provider.server.script({chat_completion_reply("Ответа нет"),
                            chat_completion_reply(company_reply(std::string(kBankInn)))});
    const auto path = provider.document("ООО «Ромашка»");
    const service::ExtractionResult result =
        provider.service(settings).extract_company(path.string());
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.data, Json::object());
    EXPECT_EQ(result.unread_reply, "Ответа нет");
    EXPECT_FALSE(result.reread);
    ASSERT_EQ(provider.server.request_count(), 1u);
    EXPECT_EQ(messages_of(provider, 0).size(), 1u);
  }
}

// Once the caller has gone, or the request's time is up, the first answer stands.
TEST(Reask, NoneAfterCancelOrDeadline) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "deadline passed");
    FakeProvider provider;
    provider.server.script({chat_completion_reply(company_reply(kWrongInn)),
                            chat_completion_reply(company_reply(std::string(kBankInn)))});
    const auto path = provider.document("ООО");
    service::AIService ai = provider.service(kReaskOn);
    std::stop_source stop;
    ai.cancel = stop.get_token();
    Recorded recorded;
    // The first call has ended when the caller goes (or the time runs out).
    recorded.events.provider_called = [&](std::string_view, std::string_view) {
      if (cancel) {
        stop.request_stop();
      } else {
        ai.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
      }
    };
    ai.events = &recorded.events;

    const service::ExtractionResult result = ai.extract_company(path.string());

    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.data["inn"], kWrongInn);
    EXPECT_EQ(result.reread, std::vector<std::string>{});
    EXPECT_EQ(provider.server.request_count(), 1u);
    EXPECT_EQ(recorded.reasons, std::vector<std::string>{});
    EXPECT_EQ(result.warning, "");
  }
}

TEST(Reask, AFailedReaskKeepsTheEarlierAnswerAndSaysWhy) {
  FakeProvider provider;
  const std::string first = company_reply(kWrongInn);
  provider.server.script({chat_completion_reply(first),
                          testing::status_reply(400, R"({"error": {"message": "bad request"}})")});
  const service::ExtractionResult result =
      provider.service(kReaskOn).extract_company(provider.document("ООО").string());
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.data, Json::parse(first));
  EXPECT_EQ(result.reread, std::vector<std::string>{});
  EXPECT_EQ(result.warning.rfind("Модель не удалось переспросить — показан её прежний ответ. "
                                 "Причина: ",
                                 0),
            0u)
      << result.warning;
  EXPECT_EQ(provider.server.request_count(), 2u);
}

TEST(Reask, ChangedFieldsAreTheLeavesOfTheKeptRecordThatDiffer) {
  struct Case {
    Json before;
    Json after;
    std::vector<std::string> changed;
  };
  const std::vector<Case> cases = {
      {{{"inn", "1"}, {"kpp", "2"}}, {{"inn", "3"}, {"kpp", "2"}}, {"inn"}},
      {{{"requisites", {{"inn", "1"}}}},
       {{"requisites", {{"inn", "1"}, {"bik", "9"}}}},
       {"requisites.bik"}},
      {{{"items", {{{"amount", 1}}, {{"amount", 2}}}}},
       {{"items", {{{"amount", 1}}, {{"amount", 3}}, {{"amount", 4}}}}},
       {"items.1.amount", "items.2.amount"}},
      {{{"места_работы", {{{"период_работы", "2019"}}}}},
       {{"места_работы", {{{"период_работы", "01.01.2019 - по настоящее время"}}}}},
       {"места_работы.0.период_работы"}},
      {{{"inn", "1"}}, Json::object(), {}},
      {Json::object(), {{"items", Json::array()}}, {"items"}},
      {{{"inn", 1}}, {{"inn", "1"}}, {"inn"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extraction::changed_fields(c.before, c.after), c.changed)
        << c.before << " → " << c.after;
  }
}

}  // namespace
}  // namespace docextract
