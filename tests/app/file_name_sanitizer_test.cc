#include "app/file_name_sanitizer.h"

#include <gtest/gtest.h>

namespace docextract::app {
namespace {

struct SanitizeCase {
  std::string client_name;
  std::string expected;
};

TEST(FileNameSanitizerTest, Cases) {
  const std::vector<SanitizeCase> cases = {
      {"report.pdf", "report.pdf"},
      {"../../x.png", "x.png"},
      {"/etc/passwd", "etc_passwd"},
      {"паспорт.jpg", "jpg"},  // Cyrillic vanishes, leading dot stripped
      {"Скан паспорта 1.jpg", "1.jpg"},
      {"Über Bericht.pdf", "Uber_Bericht.pdf"},            // compatibility decomposition
      {"ﬁle½.txt", "file12.txt"},                          // ligature and fraction decompose
      {"  my   file \t name.docx ", "my_file_name.docx"},  // whitespace runs become one "_"
      {"a\x1c"
       "b.txt",
       "a_b.txt"},                  // information separators are whitespace
      {"a\u00a0b.txt", "a_b.txt"},  // NBSP decomposes to a blank
      {"weird!@#$%^&*()name.rtf", "weirdname.rtf"},
      {"__.hidden._", "hidden"},
      {"....", ""},
      {"", ""},
      {"a\\b.txt", "ab.txt"},  // backslash is no separator here
      {"C:\\docs\\scan.png", "Cdocsscan.png"},
      {"CON.txt", "CON.txt"},      // device names matter only on Windows
      {"x\xff\xfe.pdf", "x.pdf"},  // invalid UTF-8 is dropped
      {"\xd0", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.client_name), c.expected) << "for " << c.client_name;
  }
}

}  // namespace
}  // namespace docextract::app
