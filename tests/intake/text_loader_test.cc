#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "intake/intake_error.h"
#include "service/ai_service.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using testing::TempDir;

const char* const kEncodingMessage = "Не удалось определить кодировку текстового файла";

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;  // UTF-8
};

TEST(LoadTxt, TriesUtf8ThenLegacyCodePagesInOrder) {
  const DecodeCase cases[] = {
      {"utf8", "Привет, мир", "Привет, мир"},
      // "Привет, мир" in Windows-1251: not valid UTF-8.
      {"cp1251", "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0", "Привет, мир"},
      // "Привет ≤ мир" in KOI8-R: 0x98 has no character in Windows-1251.
      {"koi8r", "\xf0\xd2\xc9\xd7\xc5\xd4 \x98 \xcd\xc9\xd2", "Привет ≤ мир"},
      // Blank in Windows-1251 (no-break spaces), so KOI8-R gets its turn.
      {"blank_in_cp1251", "\xa0\xa0", "══"},
      // Valid UTF-8 but blank (a no-break space), so Windows-1251 gets its turn.
      {"blank_in_utf8", "\xc2\xa0", "В\u00a0"},
  };
  service::AIService ai(Json::object());
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write(std::string(c.name) + ".txt", c.bytes);
    EXPECT_EQ(ai.load_txt(path.string()), c.text) << c.name;
  }
}

TEST(LoadTxt, UnifiesLineEndsKeepsByteOrderMarkAndDoesNotTrim) {
  service::AIService ai(Json::object());
  TempDir dir;
  const auto utf8 = dir.write("a.txt", "\xef\xbb\xbf  один\r\nдва\rтри\n\n  ");
  EXPECT_EQ(ai.load_txt(utf8.string()), "\xef\xbb\xbf  один\nдва\nтри\n\n  ");
  // The same in Windows-1251.
  const auto cp1251 = dir.write("b.txt", "\xee\xe4\xe8\xed\r\n\xe4\xe2\xe0\r");
  EXPECT_EQ(ai.load_txt(cp1251.string()), "один\nдва\n");
}

TEST(LoadTxt, BlankFilesFailWithTheEncodingMessage) {
  service::AIService ai(Json::object());
  TempDir dir;
  for (const char* bytes : {"", " \t\r\n\r\n  "}) {
    const auto path = dir.write("blank.txt", bytes);
    try {
      ai.load_txt(path.string());
      ADD_FAILURE() << "no error for " << ::testing::PrintToString(bytes);
    } catch (const intake::IntakeError& error) {
      EXPECT_STREQ(error.what(), kEncodingMessage);
    }
  }
}

TEST(LoadTxt, MissingFileRaisesTheSystemErrorNotAnIntakeError) {
  service::AIService ai(Json::object());
  TempDir dir;
  const std::string path = (dir / "absent.txt").string();
  try {
    ai.load_txt(path);
    FAIL() << "no error";
  } catch (const intake::IntakeError& error) {
    FAIL() << "intake error: " << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("absent.txt"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace docextract
