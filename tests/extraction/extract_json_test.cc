// The reply parser: fence rule, braces rule, and replies that are hostile or broken.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/ai_service.h"

namespace docextract {
namespace {

struct Case {
  std::string name;
  std::string reply;
  std::optional<Json> expected;  // nullopt: absent
};

// Each reply goes through the parser once and is judged first on presence, then on its serialised
// form. The table covers which rule wins and where it stops: a fence that parses is taken first,
// and the braces rule is the fallback.
TEST(ExtractJson, FenceAndBracesRules) {
  // The braces rule cuts from the first { to the last }, so {"a": 1} и ещё {"b": 2} is tried as
  // one run, fails to parse and counts as absent. Json(0) has parentheses because Json{0} would
  // build the list [0].
  const std::vector<Case> cases = {
      {"empty text", "", std::nullopt},
      {"words around a fenced object",
       "Вот результат:\n```json\n{\"ИНН\": \"7707\", \"n\": 1}\n```\nГотово, обращайтесь.",
       Json{{"ИНН", "7707"}, {"n", 1}}},
      {"bare object between words", "Ответ: {\"a\": [1, 2]} — конец.", Json{{"a", {1, 2}}}},
      {"two objects in plain text", "{\"a\": 1} и ещё {\"b\": 2}", std::nullopt},
      // A fence rule ignoring case would give the list; the braces rule gives the object.
      {"upper-case fence word", "```JSON\n[1, 2]\n```\n{\"b\": 2}", Json{{"b", 2}}},
      {"mixed-case fence word", "```Json\n[1]\n``` {\"b\": 2}", Json{{"b", 2}}},
      {"fenced list", "```json\n[{\"a\": 1}, 2]\n```", Json::array({{{"a", 1}}, 2})},
      {"fenced zero", "```json\n0\n```", Json(0)},
      {"fenced empty list", "```json\n[]\n```", Json::array()},
      {"fence without closing marker", "```json\n[1] {\"a\": 1}", Json{{"a", 1}}},
      {"fenced null ends the search", "```json\nnull\n```\n{\"a\": 1}", std::nullopt},
      {"fence that does not parse falls to braces", "```json\nнет данных\n```\n{\"a\": 1}",
       Json{{"a", 1}}},
      {"shortest run up to the first closing marker", "```json\n{\"a\": 1}\n```\nи ещё\n```\n",
       Json{{"a", 1}}},
      {"no whitespace around the run", "```json{\"a\":1}```", Json{{"a", 1}}},
      {"program whitespace around the run (U+00A0, U+2003, U+3000)",
       "```json\u00a0\u2003{\"a\": 1}\u3000\n```", Json{{"a", 1}}},
      // U+200B is not whitespace: it stays in the run, which then does not parse.
      {"zero-width space is not whitespace", "```json\u200b[1]\n```", std::nullopt},
      {"braces take the first { and the last }", "x {\"a\": {\"b\": 1}} y }", std::nullopt},
      {"} only before {", "} text {", std::nullopt},
      {"no JSON at all", "Не удалось распознать документ.", std::nullopt},
      {"member order kept as written", "{\"z\": 1, \"a\": 2}", Json{{"z", 1}, {"a", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> value = service::AIService::_extract_json(c.reply);
    // Stops the test on a mismatch, so expected can be dereferenced below whenever value is set.
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << (value ? value->dump() : "absent");
    if (value) {
      // Text is compared rather than values, so 1 against 1.0 or a different member order fails
      // too.
      EXPECT_EQ(value->dump(), c.expected->dump());
    }
  }
}

// Model replies are outside input: whatever they hold, the parser returns a sound value or
// nothing, and what it returns can be serialised again.
TEST(ExtractJson, HostileRepliesGiveASoundResult) {
  // The brackets balance, so this is valid JSON and depth is the sole ground for refusing it.
  const std::string deep_lists = std::string(100000, '[') + std::string(100000, ']');
  // 20000 objects inside one another around a 1. It has no fence, so it tests depth on the braces
  // path.
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(20000, '}');
    return s;
  }();
  // With the two deep cases this brackets the depth limit: 500 levels must still parse.
  const std::string nested_within_limit = std::string(500, '[') + std::string(500, ']');
  // The real depth is one. A depth count that did not skip strings would see 5001 levels.
  const std::string brackets_inside_text = "{\"a\": \"" + std::string(5000, '[') + "\"}";

  struct Hostile {
    std::string name;
    std::string reply;
    bool expect_value;
  };
  // The NUL case gives its length, 9, because a plain literal would end at the NUL, right after
  // the colon.
  const std::vector<Hostile> cases = {
      {"invalid UTF-8 inside the fenced value", "```json\n{\"a\": \"\xff\xfe\"}\n```", false},
      {"invalid UTF-8 around a bare object", "\xff\xc3 {\"a\": 1} \xe2\x82", true},
      {"truncated sequence right before the fence", "\xe2```json\n{\"a\": 1}\n```", true},
      {"very deep lists in a fence", "```json\n" + deep_lists + "\n```", false},
      {"very deep objects", deep_objects, false},
      {"nesting within the limit", "```json\n" + nested_within_limit + "\n```", true},
      {"brackets inside a string do not count", brackets_inside_text, true},
      {"number beyond double range", "{\"a\": 1e999999}", false},
      {"integer beyond 64 bits", "{\"a\": 123456789012345678901234567890}", true},
      {"lone surrogate escape", "{\"a\": \"\\ud800\"}", false},
      {"NUL bytes", std::string("{\"a\":\0 1}", 9), false},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> value = service::AIService::_extract_json(c.reply);
    EXPECT_EQ(value.has_value(), c.expect_value);
    if (value) {
      // dump() throws on a string that is not valid UTF-8, so this shows that no broken bytes got
      // into the value.
      EXPECT_NO_THROW(value->dump());
    }
  }
}

}  // namespace
}  // namespace docextract
