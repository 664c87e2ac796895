#include "text/unicode.h"

#include <gtest/gtest.h>

#include "text/base64.h"
#include "text/legacy_decode.h"
#include "text/random_id.h"

namespace docextract::text {
namespace {

TEST(Whitespace, FollowsTheProgramsSetNotIsspace) {
  for (char32_t c :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x1C}, char32_t{0x1F}, char32_t{0x85},
        char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028},
        char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(is_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, U'a', U'_', char32_t{0x180E}}) {
    EXPECT_FALSE(is_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Trim, RemovesUnicodeWhitespaceOnly) {
  EXPECT_EQ(trim("\u3000\u00a0 Иван\t\n"), "Иван");
  EXPECT_EQ(trim("\u200bИван\ufeff"), "\u200bИван\ufeff");
  EXPECT_EQ(trim(" \u2028 "), "");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("\u2003\r\n"));
  EXPECT_FALSE(is_blank(" \u200b "));
}

TEST(SplitLines, BreaksAtEveryLineEndAndCrLfOnce) {
  EXPECT_EQ(split_lines("a\r\nb\rc\nd\u2028e\x1c"
                        "f\n"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(split_lines("").empty());
}

TEST(CutCodePoints, CountsCharactersNotBytes) {
  std::string text = "жёлтый🙂x";
  EXPECT_EQ(cut_code_points(text, 3), "жёл");
  EXPECT_EQ(cut_code_points(text, 7), "жёлтый🙂");
  EXPECT_EQ(cut_code_points(text, 100), text);
  EXPECT_EQ(count_code_points(text), 8u);
}

TEST(Utf8, InvalidBytesNeverCrashAndCanBeDropped) {
  std::string bad = "a\xff\xc3\x28z\xed\xa0\x80\xe2\x82";
  EXPECT_FALSE(is_valid_utf8(bad));
  EXPECT_EQ(drop_invalid_utf8(bad), "a(z");
  EXPECT_EQ(to_utf8(to_u32("\xffЯ")), "\ufffdЯ");
  EXPECT_TRUE(is_valid_utf8("Я🙂"));
}

TEST(CharacterClasses, UseUnicodeProperties) {
  EXPECT_TRUE(is_unicode_digit(U'٣'));   // Arabic-Indic three
  EXPECT_FALSE(is_unicode_digit(U'²'));  // superscript two is numeric, not decimal
  EXPECT_TRUE(is_word_char(U'²'));
  EXPECT_TRUE(is_word_char(U'½'));
  EXPECT_TRUE(is_word_char(U'Ж'));
  EXPECT_TRUE(is_word_char(U'_'));
  EXPECT_FALSE(is_word_char(U'№'));
  EXPECT_FALSE(is_word_char(U'-'));
}

TEST(NormalizeNewlines, CrLfAndLoneCrBecomeLf) {
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}

TEST(LegacyDecode, StrictFailsOnInvalidBytes) {
  EXPECT_EQ(decode_strict("\xcf\xf0\xe8\xe2\xe5\xf2", "windows-1251"), "Привет");
  EXPECT_EQ(decode_strict("\xf0\xd2\xc9\xd7\xc5\xd4", "KOI8-R"), "Привет");
  EXPECT_EQ(decode_strict("\xbf\xe0\xd8\xd2\xd5\xe2", "ISO-8859-5"), "Привет");
  EXPECT_FALSE(decode_strict("\xcf\xf0", "UTF-8").has_value());
  EXPECT_EQ(decode_strict("\xef\xbb\xbfok", "UTF-8"), "\ufeffok");  // the BOM stays
}

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
}

TEST(Base64, SkipsAsciiNoiseAndRejectsNonAsciiOrMissingPadding) {
  EXPECT_EQ(base64_decode("Zm9v\r\nYm Fy"), "foobar");
  EXPECT_EQ(base64_decode("Zm9vYg=\n="), "foob");
  EXPECT_THROW(base64_decode("Zm9vYg"), std::invalid_argument);
  EXPECT_THROW(base64_decode("Zm9v\xd0\x96"), std::invalid_argument);
  EXPECT_THROW(base64_decode("Zg==Zg"), std::invalid_argument);
}

TEST(RandomId, IsVersionFourLowerHex) {
  std::string id = uuid4_hex();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(id, uuid4_hex());
  EXPECT_EQ(uuid4_string().size(), 36u);
}

}  // namespace
}  // namespace docextract::text
