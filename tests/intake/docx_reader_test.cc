#include "intake/docx_reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <stdexcept>
#include <string>

#include "intake/intake_error.h"
#include "intake/rich_text_messages.h"
#include "service/ai_service.h"
#include "support/temp_dir.h"

namespace docextract::intake {
namespace {

using docextract::testing::TempDir;

constexpr const char* kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
</Relationships>)";

std::string relationship(const char* id, const char* kind, const char* target) {
  return std::string("<Relationship Id=\"") + id +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + kind +
         "\" Target=\"" + target + "\"/>";
}

std::string rels(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         body + "</Relationships>";
}

// A part of the word-processing vocabulary with the usual namespace declarations.
std::string part(const char* root, const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:") + root +
         " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
         " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">" +
         body + "</w:" + root + ">";
}

std::string paragraph(const std::string& text) {
  return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Builds a ZIP archive in memory from part names and contents.
std::string make_archive(const std::map<std::string, std::string>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
  zip_source_keep(target);
  for (const auto& [name, content] : parts) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      throw std::runtime_error("zip_file_add");
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  zip_stat_t info;
  zip_source_stat(target, &info);
  std::string bytes(info.size, '\0');
  zip_source_open(target);
  zip_source_read(target, bytes.data(), info.size);
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

std::map<std::string, std::string> document_with_body(const std::string& body) {
  return {{"_rels/.rels", kPackageRels},
          {"word/document.xml", part("document", "<w:body>" + body + "</w:body>")}};
}

TEST(DocxText, HeadersBodyFootersInRelationshipOrder) {
  auto parts = document_with_body(paragraph("Тело"));
  parts["word/_rels/document.xml.rels"] = rels(
      relationship("r1", "footer", "footer2.xml") + relationship("r2", "header", "header2.xml") +
      relationship("r3", "styles", "styles.xml") + relationship("r4", "header", "header1.xml") +
      relationship("r5", "footer", "/word/footer1.xml") +
      relationship("r6", "header", "header2.xml"));
  parts["word/header1.xml"] = part("hdr", paragraph("Шапка 1"));
  parts["word/header2.xml"] = part("hdr", paragraph("Шапка 2"));
  parts["word/footer1.xml"] = part("ftr", paragraph("Подвал 1"));
  parts["word/footer2.xml"] = part("ftr", paragraph("Подвал 2"));
  EXPECT_EQ(docx_text(make_archive(parts)), "Шапка 2\n\nШапка 1\n\nТело\n\nПодвал 2\n\nПодвал 1");
}

TEST(DocxText, RunsTabsBreaksTablesLinksAndAlternateContent) {
  const std::string body =
      // Tab stops in the paragraph properties are not tabs; blank runs separate words.
      R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>)"
      R"(<w:r><w:t>Счёт</w:t></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r>)"
      R"(<w:r><w:t>№</w:t><w:tab/><w:t>7</w:t><w:br/><w:t>строка</w:t></w:r></w:p>)"
      R"(<w:p/><w:p><w:r><w:t>  </w:t></w:r></w:p>)"
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>ИНН</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:p><w:r><w:t>7701</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:p><w:hyperlink r:id="x"><w:r><w:t>ссылка</w:t></w:r></w:hyperlink>)"
      R"(<w:r><w:instrText>PAGE</w:instrText><w:delText>удалено</w:delText></w:r></w:p>)"
      R"(<w:p><w:r><mc:AlternateContent><mc:Choice><w:drawing><w:txbxContent>)"
      R"(<w:p><w:r><w:t>рамка</w:t></w:r></w:p></w:txbxContent></w:drawing></mc:Choice>)"
      R"(<mc:Fallback><w:pict><w:txbxContent><w:p><w:r><w:t>рамка</w:t></w:r></w:p>)"
      R"(</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>)"
      R"(<w:r><w:t>после</w:t></w:r></w:p><w:sectPr><w:pgSz w:w="11906"/></w:sectPr>)";
  EXPECT_EQ(docx_text(make_archive(document_with_body(body))),
            "Счёт №\t7\nстрока\n\n  \n\nИНН\n\n7701\n\nссылка\n\nрамка\n\nпосле");
}

// The message of the IntakeError that `docx_text` raises, or "" when it raises none.
std::string refusal(const std::string& archive, size_t max_bytes, size_t max_elements) {
  try {
    (void)docx_text(archive, max_bytes, max_elements);
  } catch (const IntakeError& error) {
    return error.what();
  }
  return "";
}

TEST(DocxText, InflatedSizeIsCappedWithACause) {
  // 4 MB of blanks compress to a few kilobytes.
  auto parts =
      document_with_body("<w:p><w:r><w:t>" + std::string(4 << 20, ' ') + "x</w:t></w:r></w:p>");
  const std::string archive = make_archive(parts);
  ASSERT_LT(archive.size(), 64u * 1024);
  EXPECT_EQ(refusal(archive, 1 << 20, kDocxMaxElements),
            "Документ слишком большой или повреждён: части документа DOCX при распаковке больше "
            "1 МБ");
  EXPECT_EQ(docx_text(archive), "x");
}

TEST(DocxText, ElementCountIsCappedBeforeTheTreeIsBuilt) {
  // 304 elements: 100 paragraphs of 3 inside the document and its body, 2 in the package's
  // relationships.
  std::string body;
  for (int i = 0; i < 100; ++i) body += paragraph("п" + std::to_string(i));
  const std::string archive = make_archive(document_with_body(body));
  EXPECT_EQ(refusal(archive, kDocxMaxInflatedBytes, 250),
            "Документ слишком большой или повреждён: в документе DOCX больше 250 элементов XML");
  // Comments, end tags and declarations are not elements.
  EXPECT_EQ(refusal(archive, kDocxMaxInflatedBytes, 400), "");
}

TEST(DocxText, NotAPackage) {
  EXPECT_EQ(docx_text("PK\x03\x04 not really"), std::nullopt);
  EXPECT_EQ(docx_text(make_archive({{"_rels/.rels", kPackageRels}})), std::nullopt);
  EXPECT_EQ(docx_text(make_archive({{"word/document.xml", "<w:document><w:body>"}})), std::nullopt);
  // Without package relationships the usual main part is read.
  EXPECT_EQ(docx_text(make_archive({{"word/document.xml", part("document", paragraph("да"))}})),
            "да");
}

TEST(LoadDocx, OfficeDocumentWithHeaderTableAndFooter) {
  service::AIService ai(Json::object());
  const std::string text =
      ai.load_docx(docextract::testing::fixture("intake/invoice_ru.docx").string());
  EXPECT_EQ(text,
            "Верхний колонтитул: ООО «Ромашка»\n\n"
            "Счёт на оплату № 42 от 15 марта 2024 г.\n\n"
            "Поставщик: ООО «Ромашка», ИНН 7701234567\n\n"
            "Наименование\n\nСумма\n\nБумага офисная\n\n1 250,00\n\n"
            "Сайт: страница компании\n\n"
            "Итого: 1 250,00 руб.\n\n"
            "Нижний колонтитул: страница 1");
}

// The reader is part of the program, so a file it cannot read is damaged: it says so, and
// does not ask to install anything.
TEST(LoadDocx, DamagedOrBlankDocumentsSaySo) {
  service::AIService ai(Json::object());
  TempDir dir;
  const std::string whole = make_archive(document_with_body(paragraph("Текст")));
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"not an archive", "это не архив", kDocxDamagedMessage},
      {"an archive of something else", make_archive({{"readme.txt", "не документ"}}),
       kDocxDamagedMessage},
      {"a truncated archive", whole.substr(0, whole.size() / 2), kDocxDamagedMessage},
      {"an archive without the document part",
       make_archive({{"_rels/.rels", kPackageRels}, {"word/styles.xml", part("styles", "")}}),
       kDocxDamagedMessage},
      {"a document part that is not XML",
       make_archive({{"_rels/.rels", kPackageRels}, {"word/document.xml", "<w:document><w:body>"}}),
       kDocxDamagedMessage},
      {"a document without text",
       make_archive(document_with_body("<w:p/><w:p><w:r><w:t> \t</w:t></w:r></w:p>")),
       kDocxBlankMessage},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("document.docx", c.bytes).string();
    try {
      ai.load_docx(path);
      ADD_FAILURE() << "no error for " << c.what;
    } catch (const intake::IntakeError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.what;
    }
  }
  EXPECT_EQ(ai.load_docx(dir.write("whole.docx", whole).string()), "Текст");
  // A file that is not there fails with the system's error, as text files do.
  try {
    ai.load_docx((dir / "missing.docx").string());
    ADD_FAILURE() << "no error for a missing file";
  } catch (const intake::IntakeError& error) {
    ADD_FAILURE() << "a missing file reported as a document fault: " << error.what();
  } catch (const std::exception&) {
  }
}

}  // namespace
}  // namespace docextract::intake
