// Each type's answer schema against its prompt: the keys the prompt asks for are exactly the
// schema's, nested lists and objects included, with matching kinds of values, in the strict
// form (every key required, no others, null allowed).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "extraction/document_types.h"
#include "text/json.h"

namespace docextract {
namespace {

// The JSON example a prompt shows: from its first "{" to the brace that closes it.
Json prompt_example(const std::string& prompt) {
  const size_t start = prompt.find('{');
  int depth = 0;
  bool in_string = false;
  for (size_t i = start; i < prompt.size(); ++i) {
    const char c = prompt[i];
    if (in_string) {
      if (c == '\\') ++i;
      if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return Json::parse(prompt.substr(start, i - start + 1));
    }
  }
  ADD_FAILURE() << "no JSON example in the prompt";
  return Json();
}

std::string value_kind(const Json& example) {
  if (example.is_string()) return "string";
  if (example.is_number()) return "number";
  if (example.is_boolean()) return "boolean";
  return "?";
}

// Compares the example value at `path` with its schema; failures name the path.
void expect_agrees(const Json& example, const Json& schema, const std::string& path) {
  SCOPED_TRACE(path.empty() ? "(top)" : path);
  if (example.is_object()) {
    ASSERT_EQ(schema.value("type", Json()), "object");
    EXPECT_EQ(schema.value("additionalProperties", Json()), false);
    std::vector<std::string> asked;
    for (const auto& [key, value] : example.items()) asked.push_back(key);
    std::vector<std::string> described;
    for (const auto& [key, value] : schema.at("properties").items()) described.push_back(key);
    EXPECT_EQ(described, asked) << "the schema's keys are the prompt's, in its order";
    EXPECT_EQ(schema.at("required"), Json(asked)) << "every key is required";
    for (const auto& [key, value] : example.items()) {
      if (schema.at("properties").contains(key)) {
        expect_agrees(value, schema.at("properties").at(key),
                      path.empty() ? key : path + "." + key);
      }
    }
  } else if (example.is_array()) {
    ASSERT_EQ(schema.value("type", Json()), "array");
    ASSERT_FALSE(example.empty());
    expect_agrees(example.front(), schema.at("items"), path + ".0");
  } else {
    EXPECT_EQ(schema.value("type", Json()), Json::array({value_kind(example), "null"}));
  }
}

TEST(AnswerSchemas, EachSchemaHoldsExactlyTheKeysItsPromptAsksFor) {
  ASSERT_EQ(extraction::document_types().size(), 8u);
  for (const extraction::DocumentType& type : extraction::document_types()) {
    SCOPED_TRACE(std::string(type.key));
    expect_agrees(prompt_example(type.prompt()), extraction::answer_schema(type), "");
  }
}

TEST(AnswerSchemas, ParsedOnceAndKeptPerRow) {
  const extraction::DocumentType* passport = extraction::find_document_type("passport");
  const extraction::DocumentType* etk = extraction::find_document_type("etk");
  ASSERT_NE(passport, nullptr);
  ASSERT_NE(etk, nullptr);
  EXPECT_EQ(&extraction::answer_schema(*passport), &extraction::answer_schema(*passport));
  EXPECT_NE(extraction::answer_schema(*passport), extraction::answer_schema(*etk));
  EXPECT_TRUE(extraction::answer_schema(*etk).at("properties").contains("места_работы"));
}

}  // namespace
}  // namespace docextract
