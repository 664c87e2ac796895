// Field normalisers: the house style for dates, phone and identity numbers, with the exact
// character classes (Unicode digits, ASCII digits, word characters, program whitespace).
#include "extraction/normalizers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace docextract::extraction {
namespace {

using Normaliser = Json (*)(const Json&);

struct Case {
  const char* operation;
  Normaliser normalise;
  Json input;
  Json expected;
};

#define OP(f) #f, f

TEST(Normalizers, HouseStyleTable) {
  const std::vector<Case> cases = {
      {OP(_clean_date), "05/03/2020", "05.03.2020"},  // day first, never month first
      {OP(_clean_date), "2020-03-05", "05.03.2020"},
      {OP(_clean_date), " 05.03.2020 ", "05.03.2020"},
      {OP(_clean_date), "5/03/2020", "5/03/2020"},
      {OP(_clean_date), "\u00a0 2020-03-05\u3000\n", "05.03.2020"},
      {OP(_clean_date), "\u200b05.03.2020", "\u200b05.03.2020"},  // U+200B is not whitespace
      {OP(_clean_date), "٠٥/٠٣/٢٠٢٠", "٠٥.٠٣.٢٠٢٠"},              // Arabic-Indic digits
      {OP(_clean_date), "२०२०-०३-०५", "०५.०३.२०२०"},              // Devanagari digits
      {OP(_clean_date), "05/03/2020 г.", "05/03/2020 г."},
      {OP(_clean_date), "2020/03/05", "2020/03/05"},
      {OP(_clean_date), "   ", ""},

      {OP(_clean_passport_number), "45 № 6", "456"},
      {OP(_clean_passport_number), "45 06 ٧٨ 123456", "4506123456"},  // ASCII digits only

      {OP(_clean_phone), "8 (916) 123-45-67", "+79161234567"},
      {OP(_clean_phone), "+7 916 123 45 67", "+79161234567"},
      {OP(_clean_phone), "916 123 45 67", "+79161234567"},
      {OP(_clean_phone), "12-34", "12-34"},
      {OP(_clean_phone), " 1 916 123 45 67 ", " 1 916 123 45 67 "},  // as it came, untrimmed
      {OP(_clean_phone), "٩١٦١٢٣٤٥٦٧", "+7٩١٦١٢٣٤٥٦٧"},              // ten Unicode digits
      {OP(_clean_phone), 89161234567, ""},
      {OP(_clean_phone), nullptr, ""},
      {OP(_clean_phone), "", ""},

      {OP(_clean_inn), "ИНН 7-07", "707"},
      {OP(_clean_inn), "ИНН ٧٠٧ ²", "٧٠٧"},  // Unicode digits stay; ² is not a decimal digit
      {OP(_clean_inn), 7707083893, ""},
      {OP(_clean_inn), false, ""},

      {OP(_clean_driver_license_number), "99 ab 12", "99AB12"},
      {OP(_clean_driver_license_number), "7 АВ 12", "712"},  // Cyrillic letters go
      {OP(_clean_driver_license_number), "zZ-٣9", "ZZ9"},

      {OP(_clean_department_code), "код 770-001.", "770-001"},
      {OP(_clean_department_code), "770–001", "770001"},  // an en dash is not "-"

      {OP(_clean_diploma_number), "№ 107 012.", "107 012"},
      {OP(_clean_diploma_number), " АБ² ½-12_3!\u00a0", "АБ² ½12_3"},
      {OP(_clean_diploma_number), "١٠٧\t0١2", "١٠٧\t0١2"},

      {OP(_clean_place_of_birth), "гор.  Москва ,; ", "гор. Москва"},
      {OP(_clean_place_of_birth), "\u00a0г.\u2003\u2003Тула.\n", "г. Тула"},
      {OP(_clean_place_of_birth), "с. Иваново, обл.", "с. Иваново, обл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + "(" + c.input.dump() + ")");
    EXPECT_EQ(c.normalise(c.input), c.expected);
  }
}

// Values that are not text, or empty, come back unchanged (phone and INN: the empty text).
TEST(Normalizers, NonTextAndEmptyValuesComeBackUnchanged) {
  const std::vector<std::pair<const char*, Normaliser>> unchanged = {
      {OP(_clean_date)},
      {OP(_clean_passport_number)},
      {OP(_clean_driver_license_number)},
      {OP(_clean_department_code)},
      {OP(_clean_diploma_number)},
      {OP(_clean_place_of_birth)},
  };
  const std::vector<Json> values = {
      "", nullptr, 0, 0.0, false, true, 42, 4.5, Json::array({"1"}), Json{{"a", "1"}}};
  for (const auto& [name, normalise] : unchanged) {
    for (const Json& value : values) {
      SCOPED_TRACE(std::string(name) + "(" + value.dump() + ")");
      Json result = normalise(value);
      EXPECT_EQ(result.type(), value.type());
      EXPECT_EQ(result, value);
    }
  }
}

TEST(Normalizers, EmptyValues) {
  for (const Json& value : {Json(""), Json(nullptr), Json(0), Json(0u), Json(0.0), Json(-0.0),
                            Json(false), Json::array(), Json::object()}) {
    EXPECT_TRUE(is_empty_value(value)) << value.dump();
  }
  for (const Json& value : {Json(" "), Json(1), Json(-1), Json(0.5), Json(true), Json::array({0}),
                            Json{{"a", nullptr}}}) {
    EXPECT_FALSE(is_empty_value(value)) << value.dump();
  }
}

TEST(Normalizers, SplitPatentNumberAndInn) {
  struct Split {
    Json input;
    bool has_pair;
    std::string number;
    std::optional<std::string> inn;
  };
  const std::vector<Split> cases = {
      {"77 № 12 / 3 45", true, "77 № 12", "345"},
      {"77 № 12/", true, "77 № 12", std::nullopt},
      {"77 № 12", false, "", std::nullopt},
      {"\u00a012 34\t/ ИНН ٧٠٧ / 999", true, "12 34", "٧٠٧"},  // third piece ignored
      {"/ 123", true, "", "123"},
      {"12 / нет", true, "12", std::nullopt},
      {"", false, "", std::nullopt},
      {1234, false, "", std::nullopt},
      {nullptr, false, "", std::nullopt},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto split = _split_patent_number_and_inn(c.input);
    ASSERT_EQ(split.has_value(), c.has_pair);
    if (!split) continue;
    EXPECT_EQ(split->number, c.number);
    EXPECT_EQ(split->inn, c.inn);
  }
}

}  // namespace
}  // namespace docextract::extraction
