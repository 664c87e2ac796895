#include "text/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace docextract::text {
namespace {

TEST(JsonNestingDepth, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string json;
    size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"42", 0},
      {"{}", 1},
      {R"({"a": [1, {"b": []}]})", 4},
      {R"([[], [[]], []])", 3},
      {R"({"a": "[[[{{{"})", 1},
      {R"({"a": "\"[[[", "b": "\\"})", 1},
      {R"(["\\", [[]]])", 3},
      {"]]]}}[", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(json_nesting_depth(c.json), c.depth) << c.json;
}

TEST(JsonNestingDepth, StopsPastTheLimit) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(json_nesting_depth(deep), 100000u);
  size_t limited = json_nesting_depth(deep, 256);
  EXPECT_GT(limited, 256u);
  EXPECT_LT(limited, 100000u);
  EXPECT_EQ(json_nesting_depth("[[[]]]", 3), 3u);
}

}  // namespace
}  // namespace docextract::text
