#include "text/ascii.h"

#include <gtest/gtest.h>

namespace docextract::text {
namespace {

TEST(AsciiTest, SecretsCompareAsWholeTexts) {
  EXPECT_TRUE(same_secret("s3cret", "s3cret"));
  EXPECT_TRUE(same_secret("", ""));
  // Shorter, longer, other case, empty, a difference at either end.
  for (const char* other : {"s3cre", "s3cret!", "S3cret", "", "s3crex", "x3cret"}) {
    EXPECT_FALSE(same_secret(other, "s3cret")) << other;
  }
  // A given text that is a prefix padded with NUL still differs.
  EXPECT_FALSE(same_secret(std::string_view("s3cre\0", 6), "s3cre"));
}

TEST(AsciiTest, CaseIsIgnoredForAsciiLettersOnly) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equal_ignoring_ascii_case("Content-Length", "Content-Lengt"));
  // Bytes outside A–Z stay as they are: UTF-8 letters, '@' and '[' next to the range.
  EXPECT_FALSE(equal_ignoring_ascii_case("Ключ", "ключ"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@[", "`{"));
  EXPECT_EQ(ascii_lower("GPT-4o @[Ключ]"), "gpt-4o @[Ключ]");
}

}  // namespace
}  // namespace docextract::text
