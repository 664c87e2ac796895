#include <gtest/gtest.h>

#include <algorithm>

#include <stdexcept>
#include <string>

#include "intake/intake_error.h"
#include "intake/text_loaders.h"
#include "service/ai_service.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using testing::TempDir;

struct ImageCase {
  const char* name;
  const char* mime_type;
};

TEST(ProcessFileForAi, ImagesGoOutByteForByteWithTheTypeOfTheirExtension) {
  const ImageCase cases[] = {
      {"scan.jpg", "image/jpeg"},
      {"SCAN.JPG", "image/jpeg"},
      {"photo.jpeg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.bmp", "image/bmp"},
      {"a.webp", "image/webp"},
      {"a.tiff", "image/tiff"},
      {"A.TIF", "image/tiff"},
      // Not a picture at all: the content is never looked at.
      {"notes.png", "image/png"},
  };
  service::AIService ai(Json::object());
  TempDir dir;
  const std::string bytes("\x00\xffhello", 7);
  for (const auto& c : cases) {
    const auto path = dir.write(c.name, bytes);
    const service::DocumentPayload payload = ai.process_file_for_ai(path.string());
    EXPECT_EQ(payload.type, "image") << c.name;
    EXPECT_EQ(payload.mime_type, c.mime_type) << c.name;
    EXPECT_EQ(payload.file_name, c.name);
    // The picture stays in its file, read only while it is sent.
    EXPECT_EQ(payload.data, "") << c.name;
    EXPECT_EQ(payload.image.path, path.string()) << c.name;
    EXPECT_EQ(payload.image.bytes, "") << c.name;
  }
}

TEST(ProcessFileForAi, RejectsExtensionsOutsideTheTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", "Неподдерживаемый формат файла: .gz"},
      {"report", "Неподдерживаемый формат файла: "},
      {"report.", "Неподдерживаемый формат файла: "},
      {".txt", "Неподдерживаемый формат файла: "},
      {"jpg", "Неподдерживаемый формат файла: "},
      {"setup.EXE", "Неподдерживаемый формат файла: .exe"},
      {"table.xlsx", "Неподдерживаемый формат файла: .xlsx"},
  };
  service::AIService ai(Json::object());
  TempDir dir;
  for (const auto& [name, message] : cases) {
    const auto path = dir.write(name, "Привет");
    try {
      ai.process_file_for_ai(path.string());
      ADD_FAILURE() << "accepted " << name;
    } catch (const intake::IntakeError& error) {
      EXPECT_STREQ(error.what(), message) << name;
    }
  }
}

TEST(ProcessFileForAi, TextFilesComeBackUntrimmedAsPlainText) {
  service::AIService ai(Json::object());
  TempDir dir;
  const auto path = dir.write("Note.TXT", "\n  Реквизиты: ИНН 7701234567 \r\n");
  const service::DocumentPayload payload = ai.process_file_for_ai(path.string());
  EXPECT_EQ(payload.type, "text");
  EXPECT_EQ(payload.mime_type, "text/plain");
  EXPECT_EQ(payload.file_name, "Note.TXT");
  EXPECT_EQ(payload.data, "\n  Реквизиты: ИНН 7701234567 \n");
}

TEST(ProcessFileForAi, SmallAndLargeTextFilesDecodeAlike) {
  // A small file is decoded in the program, a larger one by a document worker.
  service::AIService ai(Json::object());
  TempDir dir;
  const std::string word = "\xd0\xe5\xea\xe2\xe8\xe7\xe8\xf2\xfb ";  // "Реквизиты " in Windows-1251
  for (const size_t size : {size_t{1000}, intake::kTextDecodedHereBytes + 1}) {
    std::string bytes;
    while (bytes.size() + word.size() <= size) bytes += word;
    bytes.resize(size, ' ');
    const auto path = dir.write("cp1251.txt", bytes);
    const service::DocumentPayload payload = ai.process_file_for_ai(path.string());
    EXPECT_EQ(payload.type, "text") << size;
    EXPECT_TRUE(payload.data.starts_with("Реквизиты Реквизиты ")) << size;
    // One character a byte; the text is cut to what a model receives.
    EXPECT_EQ(payload.text_chars, bytes.size()) << size;
    const size_t kept = std::min(bytes.size(), service::kMaxDocumentChars);
    EXPECT_EQ(payload.data.size(), kept + kept / word.size() * 9) << size;
  }
}

TEST(ProcessFileForAi, BlankTextFileFailsWithTheEncodingMessage) {
  service::AIService ai(Json::object());
  TempDir dir;
  const auto path = dir.write("empty.txt", "");
  try {
    ai.process_file_for_ai(path.string());
    FAIL() << "no error";
  } catch (const intake::IntakeError& error) {
    EXPECT_STREQ(error.what(), "Не удалось определить кодировку текстового файла");
  }
}

TEST(ProcessFileForAi, WebPagesGoThroughTheHtmlLoader) {
  service::AIService ai(Json::object());
  TempDir dir;
  for (const char* name : {"page.html", "page.HTM"}) {
    const auto path =
        dir.write(name, "<html><body><p>Счёт № 15</p><script>x()</script></body></html>");
    const service::DocumentPayload payload = ai.process_file_for_ai(path.string());
    EXPECT_EQ(payload.type, "text") << name;
    EXPECT_EQ(payload.mime_type, "text/plain") << name;
    EXPECT_NE(payload.data.find("Счёт № 15"), std::string::npos) << payload.data;
    EXPECT_EQ(payload.data.find("x()"), std::string::npos) << payload.data;
  }
}

TEST(ProcessFileForAi, UnreadableImageRaisesTheSystemErrorUnchanged) {
  service::AIService ai(Json::object());
  TempDir dir;
  try {
    ai.process_file_for_ai((dir / "gone.png").string());
    FAIL() << "no error";
  } catch (const intake::IntakeError& error) {
    FAIL() << "intake error: " << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("gone.png"), std::string::npos) << error.what();
  }
}

TEST(DocumentPayloadJson, HasTheFourMembersInOrder) {
  const service::DocumentPayload payload{"text", "ИНН", "x_scan.txt", "text/plain"};
  EXPECT_EQ(to_json(payload).dump(),
            R"({"type":"text","data":"ИНН","file_name":"x_scan.txt","mime_type":"text/plain"})");
}

}  // namespace
}  // namespace docextract
