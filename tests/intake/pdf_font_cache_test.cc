#include "intake/pdf_font_cache.h"

#include <gtest/gtest.h>
#include <mupdf/fitz.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "intake/pdf_reader.h"
#include "support/minimal_pdf.h"

namespace docextract::intake {
namespace {

using testing::assemble_pdf;

// The program of one of MuPDF's built-in fonts (CFF), to embed as a real document would.
std::string font_program(const char* name) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, 0);
  int size = 0;
  const unsigned char* data = fz_lookup_base14_font(ctx, name, &size);
  std::string program(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  fz_drop_context(ctx);
  return program;
}

std::string stream(const std::string& dictionary, const std::string& bytes) {
  return "<< " + dictionary + " /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes +
         "\nendstream";
}

// What differs between the documents of a test.
struct FontedPage {
  std::string program = font_program("Helvetica");
  std::string to_unicode = "<41> <0041>\n<42> <0042>\n<43> <0043>";  // bfchar lines
  std::string widths = "[667 667 722]";
  bool widths_object = false;  // the widths in an object of their own, as large fonts have them
  std::string base_font = "ABCDEF+NimbusSans-Regular";
  std::string shown = "ABC";
  int padding = 0;  // objects in front of the page's, so that every number differs
};

// A one-page document that shows `shown` in an embedded simple font with a ToUnicode map.
std::string fonted_pdf(const FontedPage& page) {
  const int first = 3 + page.padding;  // the page, then its content, font, map, descriptor, program
  auto ref = [&](int offset) { return std::to_string(first + offset) + " 0 R"; };
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + ref(0) + "] /Count 1 >>",
  };
  for (int i = 0; i < page.padding; ++i)
    objects.push_back("<< /Padding " + std::to_string(i) + " >>");
  objects.push_back(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + ref(2) +
      " >> >> /Contents " + ref(1) + " >>");
  objects.push_back(stream("", "BT /F1 24 Tf 72 700 Td (" + page.shown + ") Tj ET"));
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /" + page.base_font +
      " /FirstChar 65 /LastChar 67 /Widths " + (page.widths_object ? ref(6) : page.widths) +
      " /Encoding /WinAnsiEncoding /ToUnicode " + ref(3) + " /FontDescriptor " + ref(4) + " >>");
  objects.push_back(stream("",
                           "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                           "/CMapName /Test def /CMapType 2 def\n"
                           "1 begincodespacerange <00> <FF> endcodespacerange\n"
                           "3 beginbfchar\n" +
                               page.to_unicode +
                               "\nendbfchar\nendcmap CMapName currentdict /CMap defineresource "
                               "pop end end"));
  objects.push_back("<< /Type /FontDescriptor /FontName /" + page.base_font +
                    " /Flags 32 /FontBBox [-200 -300 1000 1000] /ItalicAngle 0 /Ascent 718"
                    " /Descent -207 /CapHeight 718 /StemV 88 /FontFile3 " +
                    ref(5) + " >>");
  objects.push_back(stream("/Subtype /Type1C", page.program));
  if (page.widths_object) objects.push_back(page.widths);
  return assemble_pdf(objects);
}

std::string text_of(const std::string& pdf, PdfFontCache* fonts) {
  PdfDocument document(pdf, kPdfMemoryBudget, fonts);
  return document.page_text(0);
}

TEST(PdfFontCache, AFontIsReusedOnlyWhenEverythingThatDescribesItIsTheSame) {
  struct Case {
    const char* label;
    FontedPage second;
    bool reused;
  };
  FontedPage same;
  same.padding = 5;
  same.shown = "CAB";  // another page that uses the same font
  FontedPage other_map;
  other_map.to_unicode = "<41> <0410>\n<42> <0411>\n<43> <0412>";  // А Б В
  FontedPage other_program;
  other_program.program = font_program("Times-Roman");
  FontedPage other_widths;
  other_widths.widths = "[667 667 723]";
  FontedPage other_name;
  other_name.base_font = "GHIJKL+NimbusSans-Regular";
  const Case cases[] = {
      {"the same font in another document", same, true},
      {"another ToUnicode map", other_map, false},
      {"another font program", other_program, false},
      {"another width", other_widths, false},
      {"another name", other_name, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PdfFontCache fonts;
    ASSERT_NE(text_of(fonted_pdf(FontedPage{}), &fonts).find("ABC"), std::string::npos);
    EXPECT_EQ(fonts.fonts(), 1u);
    const std::string alone = text_of(fonted_pdf(c.second), nullptr);
    EXPECT_EQ(text_of(fonted_pdf(c.second), &fonts), alone);
    EXPECT_EQ(fonts.reuses(), c.reused ? 1u : 0u);
    EXPECT_EQ(fonts.fonts(), c.reused ? 1u : 2u);
  }
  // The Cyrillic map is the one read, not the Latin one kept before it.
  PdfFontCache fonts;
  (void)text_of(fonted_pdf(FontedPage{}), &fonts);
  EXPECT_NE(text_of(fonted_pdf(other_map), &fonts).find("АБВ"), std::string::npos);
}

TEST(PdfFontCache, WidthsInAnObjectOfTheirOwnAreComparedAsStored) {
  // Such an object is compared by its bytes in the file when it holds only numbers, and parsed
  // like any other when it holds anything else: a comment could hide "endobj" and the rest of
  // the object behind it.
  struct Case {
    const char* label;
    std::string first;
    std::string second;
    bool reused;
  };
  const std::string widths = "[667 667 722]";
  const Case cases[] = {
      {"the same widths", widths, widths, true},
      {"another width", widths, "[667 667 723]", false},
      {"the same widths spaced otherwise", widths, "[667  667 722]", false},
      {"nested arrays", widths, "[[667] 667 722]", false},
      {"a comment among the widths", widths, "[667 % first\n667 722]", false},
      {"a comment that says endobj, then other widths", "[667 667\n% endobj\n722]",
       "[667 667\n% endobj\n723]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FontedPage first;
    first.widths_object = true;
    first.widths = c.first;
    first.padding = 2;
    FontedPage second = first;
    second.padding = 7;
    second.widths = c.second;
    PdfFontCache fonts;
    ASSERT_NE(text_of(fonted_pdf(first), &fonts).find("ABC"), std::string::npos);
    EXPECT_EQ(text_of(fonted_pdf(second), &fonts), text_of(fonted_pdf(second), nullptr));
    EXPECT_EQ(fonts.reuses(), c.reused ? 1u : 0u);
    // Read again, the second document finds its own font, however its widths are written.
    EXPECT_EQ(text_of(fonted_pdf(second), &fonts), text_of(fonted_pdf(second), nullptr));
    EXPECT_EQ(fonts.reuses(), c.reused ? 2u : 1u);
  }
}

TEST(PdfFontCache, PagesOfOneDocumentReadTheirSharedFontOnce) {
  // Two pages naming one font object: the second finds MuPDF's own reading of it.
  const std::string content = stream("", "BT /F1 24 Tf 72 700 Td (Page) Tj ET");
  const std::string pdf = assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources 6 0 R /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources 6 0 R /Contents 5 0 R >>",
      content,
      "<< /Font << /F1 7 0 R >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
  PdfFontCache fonts;
  {
    PdfDocument document(pdf, kPdfMemoryBudget, &fonts);
    EXPECT_NE(document.page_text(0).find("Page"), std::string::npos);
    EXPECT_NE(document.page_text(1).find("Page"), std::string::npos);
  }
  EXPECT_EQ(fonts.fonts(), 1u);
  EXPECT_EQ(fonts.reuses(), 0u);
  EXPECT_NE(text_of(pdf, &fonts).find("Page"), std::string::npos);
  EXPECT_EQ(fonts.reuses(), 1u);
}

std::string font_name(size_t number) {
  std::string name = "F";
  name += std::to_string(number);
  name += "+NimbusSans-Regular";
  return name;
}

TEST(PdfFontCache, HoldsABoundedNumberOfFonts) {
  PdfFontCache fonts;
  for (size_t i = 0; i < kFontCacheEntries + 8; ++i) {
    FontedPage page;
    page.base_font = font_name(i);
    ASSERT_NE(text_of(fonted_pdf(page), &fonts).find("ABC"), std::string::npos) << i;
  }
  EXPECT_EQ(fonts.fonts(), kFontCacheEntries);
  EXPECT_LE(fonts.bytes(), kFontCacheBytes);
  // The newest stays; the first was let go.
  FontedPage newest;
  newest.base_font = font_name(kFontCacheEntries + 7);
  (void)text_of(fonted_pdf(newest), &fonts);
  EXPECT_EQ(fonts.reuses(), 1u);
  FontedPage first;
  first.base_font = font_name(0);
  (void)text_of(fonted_pdf(first), &fonts);
  EXPECT_EQ(fonts.reuses(), 1u);
}

TEST(PdfFontCache, DocumentsSharingACacheAreReadOneAtATimeEachWithItsOwnBudget) {
  PdfFontCache fonts;
  const std::string pdf = fonted_pdf(FontedPage{});
  {
    PdfDocument open(pdf, kPdfMemoryBudget, &fonts);
    EXPECT_THROW(PdfDocument(pdf, kPdfMemoryBudget, &fonts), std::logic_error);
  }
  (void)text_of(pdf, &fonts);  // the cache now holds the font
  ASSERT_GT(fonts.bytes(), 0u);
  // A budget below what the page needs still fails, whatever the cache holds.
  try {
    PdfDocument starved(pdf, 16 * 1024, &fonts);
    (void)starved.page_text(0);
    ADD_FAILURE() << "a page was read within 16 KB";
  } catch (const PdfError& error) {
    EXPECT_NE(std::string(error.what()).find("слишком много памяти"), std::string::npos)
        << error.what();
  }
  // And the next document gets its whole budget again.
  EXPECT_NE(text_of(pdf, &fonts).find("ABC"), std::string::npos);
}

}  // namespace
}  // namespace docextract::intake
