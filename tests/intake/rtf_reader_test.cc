#include "intake/rtf_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "intake/intake_error.h"
#include "intake/rich_text.h"
#include "support/temp_dir.h"
#include "text/unicode.h"

namespace docextract::intake {
namespace {

using docextract::testing::TempDir;

struct RtfCase {
  const char* what;
  std::string rtf;
  std::string text;
};

TEST(RtfToText, ConvertsMarkupToText) {
  const RtfCase cases[] = {
      {"code page of the document",
       R"({\rtf1\ansi\ansicpg1251\deff0{\fonttbl{\f0 Times;}}\'d1\'f7\'b8\'f2 \'b9 5\par})",
       "Счёт № 5\n"},
      {"code page of the font's character set",
       R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fcharset0 Arial;}{\f1\fcharset204 Arial Cyr;}})"
       R"(\f0 caf\'e9 {\f1 \'cc\'e8\'f0}\plain  \'e9})",
       "café Мир é"},
      {"\\u with one fallback character",
       R"({\rtf1\uc1 \u1055\'3f\u1088?\u1080\'3f\u1074?\u1077\'3f\u1090?!})", "Привет!"},
      {"\\uc0 and \\uc2", R"({\rtf1{\uc0 \u1044\u1072}{\uc2 \u1085\'3f\'3f\u1077xy}})", "Дане"},
      {"negative \\u and surrogate pairs", R"({\rtf1\uc1 \u-4064?\u-10179?\u-8704?\u-10179?x})",
       "\uF020\U0001F600x"},
      {"fallback skipping ends with the group", R"({\rtf1\uc3{\u1071}xyz})", "Яxyz"},
      {"hidden tables and destinations",
       R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s0 Normal;}})"
       R"({\info{\title T}{\author A}}{\*\generator Writer;}{\*\bkmkstart b}{\pict\pngblip 89504e}A)"
       R"({\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}}{\object{\*\objdata 0102}}B})",
       "AlinkB"},
      {"binary data is skipped byte for byte", "{\\rtf1 a{\\pict\\bin5 }}{x}}b}", "ab"},
      {"breaks, tabs and symbols",
       R"({\rtf1 one\par two\line three\tab four\~five\emdash\endash\bullet)"
       R"(\lquote x\rquote\ldblquote y\rdblquote\-z\_}})",
       "one\ntwo\nthree\tfour\u00A0five\u2014\u2013\u2022\u2018x\u2019\u201Cy\u201Dz\u2011"},
      {"escaped braces and backslash", R"({\rtf1 \{a\}\\b})", "{a}\\b"},
      {"table rows", R"({\rtf1\trowd\intbl a\cell b\cell\row\intbl c\cell d\cell\row})",
       "a\tb\nc\td\n"},
      {"raw line ends are not text", "{\\rtf1 ab\r\ncd\n}", "abcd"},
      {"nothing to show", R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}})", ""},
      {"unbalanced braces", "}}{\\rtf1 a}}}b{{{c", "abc"},
      {"UTF-8 text passes through", "{\\rtf1 Ёлка \\par}", "Ёлка \n"},
      {"over-long control words and parameters",
       "{\\rtf1 a\\" + std::string(100, 'x') + " b\\u99999999999999 ?c}", "abc"},
  };
  for (const RtfCase& c : cases) {
    EXPECT_EQ(rtf_to_text(c.rtf), c.text) << c.what;
  }
}

TEST(RtfToText, HostileInputStaysLinearAndValid) {
  // A million nested groups, a huge \bin length and invalid UTF-8: no recursion, no
  // overrun, a valid result, quickly.
  std::string deep =
      "{\\rtf1 " + std::string(1'000'000, '{') + "deep" + std::string(1'000'000, '}') + " end}";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rtf_to_text(deep), "deep end");
  EXPECT_EQ(rtf_to_text("{\\rtf1 a\\bin4294967295 b}"), "a");
  const std::string garbage = "{\\rtf1 \xff\xfe\xc3\\'\xd0\xb0\\\xd0\xb1\\u55296?x\\u56320?}";
  std::string out = rtf_to_text(garbage);
  EXPECT_TRUE(text::is_valid_utf8(out)) << out;
  EXPECT_EQ(out, "абx");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(RtfPayload, OfficeDocumentKeepsCyrillicTableAndLink) {
  const service::DocumentPayload payload =
      rtf_payload(docextract::testing::fixture("intake/invoice_ru.rtf"));
  EXPECT_EQ(payload.type, "text");
  EXPECT_EQ(payload.mime_type, "text/plain");
  EXPECT_EQ(payload.file_name, "invoice_ru.rtf");
  const std::string& text = payload.data;
  for (const char* expected :
       {"Верхний колонтитул: ООО «Ромашка»", "Счёт на оплату № 42 от 15 марта 2024 г.",
        "Наименование\tСумма\n", "Бумага офисная\t1 250,00\n", "Сайт: страница компании",
        "Итого: 1 250,00 руб.", "Нижний колонтитул: страница 1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  }
  for (const char* hidden : {"Times New Roman", "Normal", "HYPERLINK", "example.ru", "?"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << "\nin:\n" << text;
  }
}

TEST(RtfPayload, EmptyConversionIsAnEmptyTextPayload) {
  TempDir dir;
  const service::DocumentPayload payload =
      rtf_payload(dir.write("blank.rtf", "{\\rtf1\\ansi }").string());
  EXPECT_EQ(payload.type, "text");
  EXPECT_EQ(payload.data, "");
  EXPECT_EQ(payload.file_name, "blank.rtf");
}

TEST(RtfPayload, UnreadableFileGivesTheInstallMessage) {
  TempDir dir;
  try {
    rtf_payload((dir / "missing.rtf").string());
    FAIL() << "no error";
  } catch (const intake::IntakeError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Установите ", 0), 0u) << error.what();
    EXPECT_NE(std::string(error.what()).find("RTF"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace docextract::intake
