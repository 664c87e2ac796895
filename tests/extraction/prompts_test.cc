// The prompts are part of the interface: every byte counts, down to the dashes, the
// backquotes and the absence of a final line break.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "expected_prompts.h"
#include "service/ai_service.h"

namespace docextract {
namespace {

struct PromptCase {
  const char* key;
  const std::string& (*prompt)();
  std::string_view expected;
};

const std::vector<PromptCase>& prompt_cases() {
  static const std::vector<PromptCase> cases = {
      {"company", service::AIService::_get_company_prompt, testing::kExpected_company_prompt},
      {"invoice", service::AIService::_get_invoice_prompt, testing::kExpected_invoice_prompt},
      {"anketa", service::AIService::_get_anketa_prompt, testing::kExpected_anketa_prompt},
      {"passport", service::AIService::_get_passport_prompt, testing::kExpected_passport_prompt},
      {"driver_license", service::AIService::_get_driver_license_prompt,
       testing::kExpected_driver_license_prompt},
      {"diploma", service::AIService::_get_diploma_prompt, testing::kExpected_diploma_prompt},
      {"patent", service::AIService::_get_patent_prompt, testing::kExpected_patent_prompt},
      {"etk", service::AIService::_get_etk_prompt, testing::kExpected_etk_prompt},
  };
  return cases;
}

TEST(Prompts, EachPromptIsSentExactlyAsWritten) {
  for (const PromptCase& c : prompt_cases()) {
    SCOPED_TRACE(c.key);
    const std::string& prompt = c.prompt();
    EXPECT_EQ(prompt, c.expected);
    EXPECT_EQ(&prompt, &c.prompt()) << "the same text on every call";
    EXPECT_TRUE(prompt.starts_with("Проанализируй "));
    EXPECT_NE(prompt.back(), '\n');
    EXPECT_EQ(prompt.find('\r'), std::string::npos);
    // "—" is U+2014 EM DASH, never a hyphen or an en dash.
    EXPECT_NE(prompt.find("\xE2\x80\x94"), std::string::npos);
    EXPECT_EQ(prompt.find("\xE2\x80\x93"), std::string::npos);
  }
}

TEST(Prompts, DistinctiveCharacters) {
  EXPECT_NE(service::AIService::_get_company_prompt().find("Если данных нет \u2014 пустая строка."),
            std::string::npos);
  EXPECT_TRUE(service::AIService::_get_invoice_prompt().ends_with(
      "Если данных нет \u2014 0 или пустая строка. Только JSON, без пояснений."));
  using Prompt = const std::string& (*)();
  for (Prompt prompt :
       {&service::AIService::_get_anketa_prompt, &service::AIService::_get_passport_prompt,
        &service::AIService::_get_driver_license_prompt, &service::AIService::_get_diploma_prompt,
        &service::AIService::_get_patent_prompt, &service::AIService::_get_etk_prompt}) {
    EXPECT_NE(prompt().find("без markdown, без ```json):\n{\n  \""), std::string::npos);
  }
  EXPECT_NE(service::AIService::_get_etk_prompt().find("\"ДД.ММ.ГГГГ - по настоящее время\""),
            std::string::npos);
  EXPECT_TRUE(
      service::AIService::_get_etk_prompt().ends_with("верни пустой массив \"места_работы\": []"));
  EXPECT_NE(service::AIService::_get_patent_prompt().find("через \"/\" после номера документа"),
            std::string::npos);
}

}  // namespace
}  // namespace docextract
