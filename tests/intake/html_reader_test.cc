#include "intake/html_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "intake/intake_error.h"
#include "service/ai_service.h"
#include "support/temp_dir.h"

namespace docextract::intake {
namespace {

using docextract::testing::TempDir;

struct HtmlCase {
  const char* what;
  const char* html;
  const char* text;
};

TEST(HtmlToText, VisibleTextOneTrimmedLinePerLine) {
  const HtmlCase cases[] = {
      {"title is text, the four removed kinds are not",
       "<html><head><title> Заголовок </title><meta charset=utf-8><link rel=icon href=x>"
       "<style>p{color:red}</style><script>alert('нет')</script></head>"
       "<body><p>Текст</p></body></html>",
       "Заголовок\nТекст"},
      {"comments and the doctype are not text",
       "<!DOCTYPE html><!-- до --><p>a<!-- внутри -->b</p>", "a\nb"},
      {"only scripts and styles", "<script>x()</script><style>b{}</style>\n  \n", ""},
      {"lines inside a text node, blank lines dropped",
       "<pre>\n  первая  \n\n\r\n  вторая\r третья\u2028четвёртая</pre>",
       "первая\nвторая\nтретья\nчетвёртая"},
      {"entities and non-breaking blanks", "<p>&laquo;ООО&raquo;&nbsp;</p><p>&#1071;</p>",
       "«ООО»\nЯ"},
      {"broken markup", "<p>один<div>два</span><td>три<table><tr><td>четыре",
       "один\nдватри\nчетыре"},
      {"contents of removed elements go with them, nested or not",
       "<div>a<script>b<p>c</p></script>d<style><i>e</i></style>f</div>", "a\nd\nf"},
      {"templates keep their text", "<template><p>шаблон</p></template>", "шаблон"},
  };
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(html_to_text(c.html), c.text) << c.what;
  }
}

TEST(LoadHtml, Utf8PageWithTitleScriptsAndStyles) {
  service::AIService ai(Json::object());
  EXPECT_EQ(ai.load_html(docextract::testing::fixture("intake/company_utf8.html").string()),
            "Реквизиты ООО «Ромашка»\n"
            "Карточка   предприятия\n"
            "ИНН\n7701234567\nКПП\n770101001\n"
            "Адрес: г. Москва,\nул. Ленина, д.\u00A01\n"
            "Включите JavaScript");
}

TEST(LoadHtml, Windows1251PageLosesItsCyrillic) {
  service::AIService ai(Json::object());
  EXPECT_EQ(ai.load_html(docextract::testing::fixture("intake/company_cp1251.html").string()),
            "Company\n7701234567    (Romashka LLC)");
}

TEST(LoadHtml, ScriptOnlyPageIsAnEmptyTextPayload) {
  service::AIService ai(Json::object());
  TempDir dir;
  const auto path =
      dir.write("only.html", "<html><script>var a = 1;</script><style></style></html>");
  const service::DocumentPayload payload = ai.process_file_for_ai(path.string());
  EXPECT_EQ(payload.type, "text");
  EXPECT_EQ(payload.data, "");
}

TEST(LoadHtml, UnreadableFileGivesTheInstallMessage) {
  service::AIService ai(Json::object());
  TempDir dir;
  try {
    ai.load_html((dir / "missing.html").string());
    FAIL() << "no error";
  } catch (const intake::IntakeError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("Установите ", 0), 0u) << message;
    EXPECT_NE(message.find("HTML"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace docextract::intake
