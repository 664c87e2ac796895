/*
 * Checks the exact text that to_reply_json produces, comparing whole strings so that key order,
 * escapes, spacing and the closing line feed all count. One table covers well-formed values, the
 * other strings with broken UTF-8.
 */
#include "app/reply_json.h"

#include <gtest/gtest.h>

namespace docextract::app {
namespace {

struct ReplyCase {
  const char* name;
  Json value;
  std::string expected;
};

TEST(ReplyJsonTest, CompactSortedAsciiWithFinalLineFeed) {
  const std::vector<ReplyCase> cases = {
      {"failure record", Json{{"success", false}, {"error", "Файл не передан"}},
       "{\"error\":\"\\u0424\\u0430\\u0439\\u043b \\u043d\\u0435 \\u043f\\u0435\\u0440\\u0435"
       "\\u0434\\u0430\\u043d\",\"success\":false}\n"},
      {"members sorted at every depth, arrays keep their order",
       Json{{"z", Json::array({Json{{"b", 2}, {"a", 1}}, 3, 1})}, {"a", Json{{"y", 1}, {"x", 2}}}},
       "{\"a\":{\"x\":2,\"y\":1},\"z\":[{\"a\":1,\"b\":2},3,1]}\n"},
      {"code-point order: Latin before Cyrillic, Ё (U+0401) before А (U+0410), upper before lower",
       Json{{"Фамилия", 1}, {"Ёлка", 2}, {"a", 3}, {"B", 4}, {"Адрес", 5}},
       "{\"B\":4,\"a\":3,\"\\u0401\\u043b\\u043a\\u0430\":2,"
       "\"\\u0410\\u0434\\u0440\\u0435\\u0441\":5,"
       "\"\\u0424\\u0430\\u043c\\u0438\\u043b\\u0438\\u044f\":1}\n"},
      {"prefix sorts first", Json{{"ab", 1}, {"a", 2}}, "{\"a\":2,\"ab\":1}\n"},
      {"surrogate pair above U+FFFF, lower-case hex", Json("😀é"), "\"\\ud83d\\ude00\\u00e9\"\n"},
      {"control characters, quote, backslash; slash and DEL stay", Json("\"\\/\b\f\n\r\t\x01\x7f"),
       "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\x7f\"\n"},
      {"scalars", Json::array({nullptr, true, 12, -3.5, "x"}), "[null,true,12,-3.5,\"x\"]\n"},
      {"empty containers", Json{{"o", Json::object()}, {"l", Json::array()}},
       "{\"l\":[],\"o\":{}}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_reply_json(c.value), c.expected) << c.name;
  }
}

TEST(ReplyJsonTest, InvalidUtf8FromAModelBecomesReplacementCharacter) {
  // The first input is split into two literals because a hex escape takes every hex digit after
  // it, and "b" is one. The count of replacement characters is part of the check: the lone lead
  // byte gives one, the three-byte surrogate three.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xff"
       "b",
       "\"a\\ufffdb\"\n"},                              // stray byte
      {"\xd0", "\"\\ufffd\"\n"},                        // truncated sequence at the end
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"\n"},  // encoded surrogate
      {"\xc0\xaf", "\"\\ufffd\\ufffd\"\n"},             // overlong form
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(to_reply_json(Json(bytes)), expected);
  }
  // Object keys go through the same replacement as string values.
  EXPECT_EQ(to_reply_json(Json{{std::string("k\xff"), 1}}), "{\"k\\ufffd\":1}\n");
}

}  // namespace
}  // namespace docextract::app
