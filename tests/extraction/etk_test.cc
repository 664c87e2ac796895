// Work-record book: period sort keys and the newest-first ordering of the workplaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/type_normalizers.h"
#include "fake_provider.h"

namespace docextract::extraction {
namespace {

Json entry(const std::string& period, const std::string& place) {
  return {{"период_работы", period}, {"место_работы", place}};
}

// Reduces a record to its workplace names, so that an ordering is compared in one go. An entry
// without a text name is shown as its JSON and so stays visible in the list.
std::vector<std::string> places_of(const Json& record) {
  std::vector<std::string> places;
  for (const Json& e : record["места_работы"]) {
    places.push_back(e.is_object() && e.contains("место_работы") && e["место_работы"].is_string()
                         ? e["место_работы"].get<std::string>()
                         : e.dump());
  }
  return places;
}

// Keys are year.month.day as text, so comparing the texts compares the dates, and 9999.99.99 ranks
// above ordinary dates, which puts such entries on top when sorted newest first.
TEST(ExtractStartDate, SortKeys) {
  struct Case {
    Json period;
    std::string key;
  };
  // A full date at the start is enough, whatever follows it; month and year, or a year alone, must
  // be the whole text, and the missing parts become 01. A marker of current work beats the date:
  // "01.02.2015 - н/в" gets 9999.99.99, not 2015.02.01. Periods that are empty, unreadable or not
  // text get that same key.
  const std::vector<Case> cases = {
      {"01.02.2015 - 01.03.2016", "2015.02.01"},
      {" \u00a001.02.2015\u3000", "2015.02.01"},
      {"01.02.2015abc", "2015.02.01"},
      {"03.2015", "2015.03.01"},
      {"2015", "2015.01.01"},
      {"  2015 ", "2015.01.01"},
      {"03.2015 - 04.2016", "9999.99.99"},  // fits neither whole-text form
      {"2015 год", "9999.99.99"},
      {"1.2.2015", "9999.99.99"},
      {"01.02.2015 - по настоящее время", "9999.99.99"},
      {"01.02.2015 - ПО НАСТОЯЩЕЕ ВРЕМЯ", "9999.99.99"},
      {"01.02.2015 - По Н.В.", "9999.99.99"},
      {"01.02.2015 - н/в", "9999.99.99"},
      {"01.02.2015 - по наст. время", "9999.99.99"},
      {"01.02.2015 - По сегодня", "9999.99.99"},
      {"01.02.2015 - текущее время", "9999.99.99"},
      {"01.02.2015 НВ", "9999.99.99"},
      {"01.01.2015 - 31.01.2015 (январь)", "9999.99.99"},  // "январь" holds "нв"
      {"Январь 2015", "9999.99.99"},
      {"01.02.2015 - н.в", "2015.02.01"},         // "н.в" without the final dot is no marker
      {"٠١.٠٢.٢٠١٥ - ٠١.٠٣.٢٠١٦", "٢٠١٥.٠٢.٠١"},  // Unicode digits are kept as written
      {"", "9999.99.99"},
      {"   ", "9999.99.99"},
      {nullptr, "9999.99.99"},
      {2015, "9999.99.99"},
      {Json::array({"01.02.2015"}), "9999.99.99"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_extract_start_date(c.period), c.key) << c.period.dump();
  }
}

TEST(EtkOrdering, NewestFirstWithCurrentOnTop) {
  struct Case {
    std::string name;
    Json entries;
    std::vector<std::string> expected_places;
  };
  // Entries with equal keys must keep their order, so the descending sort has to be stable: A and
  // C share 2010.01.01, B and D share 9999.99.99, giving B, D, A, C. Sorting upwards and reversing
  // would give D, B, C, A. In the whole-text case the keys are 2012.01.01, 2012.05.01 and
  // 2012.01.02.
  const std::vector<Case> cases = {
      {"current, then January, then February five years earlier",
       Json::array({entry("01.02.2015 - 31.12.2019", "Февраль"),
                    entry("01.03.2021 - по настоящее время", "Текущая"),
                    entry("01.01.2020 - 28.02.2021", "Январь")}),
       {"Текущая", "Январь", "Февраль"}},
      {"a month name holding нв counts as current",
       Json::array({entry("01.01.2010 - 01.01.2011", "Старая"),
                    entry("январь 2012 - декабрь 2013", "С месяцем")}),
       {"С месяцем", "Старая"}},
      {"MM.YYYY - MM.YYYY sorts with the current ones",
       Json::array(
           {entry("01.01.2020 - 01.01.2021", "Обычная"), entry("03.2015 - 04.2016", "Месяцы")}),
       {"Месяцы", "Обычная"}},
      {"equal keys keep the model's order",
       Json::array({entry("01.01.2010 - 01.01.2011", "A"), entry("по н/в", "B"),
                    entry("01.01.2010 - 05.05.2012", "C"), entry("н.в.", "D")}),
       {"B", "D", "A", "C"}},
      {"whole-text month and year forms",
       Json::array({entry("2012", "Год"), entry("05.2012", "Месяц"),
                    entry("02.01.2012 - 03.04.2013", "День")}),
       {"Месяц", "День", "Год"}},
      {"empty list", Json::array(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // normalize_etk changes the record in place; the extra key shows that it leaves the rest of
    // the record as it was.
    Json record = {{"места_работы", c.entries}, {"прочее", 1}};
    normalize_etk(record);
    EXPECT_EQ(places_of(record), c.expected_places);
    EXPECT_EQ(record["прочее"], 1);
  }
}

TEST(EtkOrdering, ValuesAreTrimmed) {
  // Trimming covers the period and the workplace, with tabs, line feeds and non-breaking spaces;
  // должность keeps its blanks.
  Json record = {
      {"места_работы", Json::array({{{"период_работы", "\t01.01.2019 - 01.01.2020\u00a0"},
                                     {"место_работы", "  ООО \"Ромашка\"\n"},
                                     {"должность", " не трогать "}}})}};
  normalize_etk(record);
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(record["места_работы"][0], (Json{{"период_работы", "01.01.2019 - 01.01.2020"},
                                             {"место_работы", "ООО \"Ромашка\""},
                                             {"должность", " не трогать "}}));
}

// Shapes the model was not asked for are kept, never dropped: an entry without a text period
// sorts like an empty period (with the current ones), in the order it came.
TEST(EtkOrdering, UnexpectedShapesAreKept) {
  // The keys are 2010.01.01, 2020.01.01 and, for the four odd entries, 9999.99.99, so those four
  // come first.
  Json record = {{"места_работы", Json::array({entry("01.01.2010 - 01.01.2011", "Старая"),
                                               "строка вместо записи",
                                               {{"место_работы", " Без периода "}},
                                               {{"период_работы", 2015}, {"место_работы", 7}},
                                               entry("01.01.2020 - 01.01.2021", "Новая"),
                                               nullptr})}};
  normalize_etk(record);
  // An entry without a period still has its workplace trimmed, while the numbers 2015 and 7 stay
  // numbers.
  EXPECT_EQ(record["места_работы"], Json::array({"строка вместо записи",
                                                 {{"место_работы", "Без периода"}},
                                                 {{"период_работы", 2015}, {"место_работы", 7}},
                                                 nullptr,
                                                 entry("01.01.2020 - 01.01.2021", "Новая"),
                                                 entry("01.01.2010 - 01.01.2011", "Старая")}));

  // Without a list under места_работы nothing is touched: even " 2015 " inside an object keeps its
  // blanks, and a missing key is not added. The loop takes copies because the elements of an
  // initializer list are const and normalize_etk needs a value it can change.
  for (Json odd : {Json{{"места_работы", "не список"}}, Json{{"места_работы", nullptr}},
                   Json{{"места_работы", {{"период_работы", " 2015 "}}}},
                   Json{{"другое", Json::array({entry(" 2010 ", "x")})}}}) {
    Json before = odd;
    normalize_etk(odd);
    EXPECT_EQ(odd, before);
  }
}

// Follows a model reply in a Markdown code fence through to the finished result, which must come
// out parsed, trimmed and sorted.
TEST(EtkRecipe, ThroughTheProvider) {
  testing::FakeProvider provider;
  auto path = provider.document("Трудовая книжка");

  provider.reply_with(
      "```json\n{\"места_работы\": [{\"период_работы\": \"01.02.2015 - 31.12.2019\", "
      "\"место_работы\": \" Старая \"}, {\"период_работы\": \" 01.03.2021 - по настоящее время\","
      " \"место_работы\": \"Текущая\"}, {\"период_работы\": \"01.01.2020 - 28.02.2021\", "
      "\"место_работы\": \"Средняя\"}]}\n```");
  service::ExtractionResult result = provider.service().extract_etk(path.string());
  // An ASSERT, because the lines below read entries of the data that a failed extraction need not
  // hold.
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(places_of(result.data), (std::vector<std::string>{"Текущая", "Средняя", "Старая"}));
  EXPECT_EQ(result.data["места_работы"][0]["период_работы"], "01.03.2021 - по настоящее время");
  // Compares the start of the prompt, so the type's own instructions must come first and the
  // document's text after them, whatever that text is.
  EXPECT_TRUE(provider.last_prompt().starts_with(service::AIService::_get_etk_prompt() +
                                                 "\n\nТекст документа:\n"));

  // A list instead of an object comes back as written.
  const std::string list = "[{\"период_работы\": \" 2010 \"}, {\"период_работы\": \"н/в\"}]";
  provider.reply_with("```json\n" + list + "\n```");
  result = provider.service().extract_etk(path.string());
  ASSERT_TRUE(result.success) << result.error;
  // Had the list been normalized, "н/в" would come first and " 2010 " would have lost its blanks.
  EXPECT_EQ(result.data, Json::parse(list));
}

}  // namespace
}  // namespace docextract::extraction
