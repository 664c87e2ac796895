#include <gtest/gtest.h>

#include <string>

#include "intake/intake_error.h"
#include "intake/jpx_header.h"
#include "intake/pdf_reader.h"
#include "service/ai_service.h"
#include "support/hostile_documents.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"

namespace docextract::intake {
namespace {

using testing::assemble_pdf;
using testing::j2k_codestream;
using testing::jpx_image_pdf;

// The cause a PdfDocument gives for reading page 0's text and then drawing it, "" when both
// succeed.
std::string page_failure(const std::string& pdf, size_t memory_budget = kPdfMemoryBudget) {
  try {
    PdfDocument document(pdf, memory_budget);
    (void)document.page_text(0);
    (void)document.render_png(0, 150);
  } catch (const PdfError& error) {
    return error.what();
  }
  return "";
}

// The cause of the PdfError that `read` raises, "" when it succeeds.
template <typename Read>
std::string failure_of(Read read) {
  try {
    read();
  } catch (const PdfError& error) {
    return error.what();
  }
  return "";
}

TEST(JpxImageSize, CodestreamAndJp2HeaderAreRead) {
  EXPECT_EQ(jpx_image_size(j2k_codestream(40000, 30000))->width, 40000);
  EXPECT_EQ(jpx_image_size(j2k_codestream(40000, 30000))->height, 30000);
  // A JP2 file: signature box, then a header box holding the image header (height, width).
  std::string jp2("\0\0\0\x0CjP  \r\n\x87\n", 12);
  jp2 += std::string("\0\0\0\x1Ejp2h\0\0\0\x16ihdr\0\0\x75\x30\0\0\x9C\x40\0\x01\x07\x07\0\0", 30);
  const auto size = jpx_image_size(jp2);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 40000);
  EXPECT_EQ(size->height, 30000);
  // The largest sides a header can state are held where their product stays exact.
  EXPECT_EQ(jpx_image_size(j2k_codestream(0xFFFFFFFF, 0xFFFFFFFF))->width, (1LL << 31) - 1);
  EXPECT_FALSE(jpx_image_size("not an image").has_value());
  EXPECT_FALSE(jpx_image_size(j2k_codestream(40000, 30000).substr(0, 20)).has_value());
}

TEST(PdfImageLimit, ImagesTooLargeToDecodeRefuseThePageBeforeDecoding) {
  const std::string refused = "изображение на странице слишком большое (40000×40000 пикселей)";
  // Declared by the dictionary, by the codestream alone, or by both.
  EXPECT_EQ(page_failure(jpx_image_pdf(40000, 40000, 16, 16)), refused);
  EXPECT_EQ(page_failure(jpx_image_pdf(1, 1, 40000, 40000)), refused);
  EXPECT_EQ(page_failure(jpx_image_pdf(40000, 40000, 40000, 40000)), refused);

  // Inside a form that is drawn by the page, with resources that lead back to the form.
  const std::string codestream = j2k_codestream(40000, 40000);
  const std::string content = "/Fm0 Do";
  const std::string nested = assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources 4 0 R /Contents 5 0 R "
      ">>",
      "<< /XObject << /Fm0 6 0 R >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Fm1 6 0 R "
      "/Im0 7 0 R >> >> /Length 0 >>\nstream\n\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Filter /JPXDecode /Length " +
          std::to_string(codestream.size()) + " >>\nstream\n" + codestream + "\nendstream",
  });
  EXPECT_EQ(page_failure(nested), refused);
}

TEST(PdfImageLimit, ImagesWithinTheLimitAreNotRefused) {
  const std::string failure = page_failure(jpx_image_pdf(2000, 2000, 2000, 2000));
  EXPECT_EQ(failure.find("слишком большое"), std::string::npos) << failure;
}

TEST(PdfMemoryBudget, AllocationsBeyondTheBudgetFailNamingTheMemory) {
  // A page of 1240 × 1754 pixels at 150 dpi needs 6.5 MB for its picture alone.
  const std::string pdf = testing::make_pdf({testing::drawing_page()});
  EXPECT_EQ(page_failure(pdf, size_t{4} << 20),
            "документ требует слишком много памяти (больше 4 МБ)");
  EXPECT_EQ(page_failure(pdf), "");
}

TEST(PdfDrawingBudget, FormsThatDrawEachOtherAreStoppedNamingTheBudget) {
  const std::string refused = "на странице слишком много операций рисования (больше " +
                              std::to_string(kMaxPageDrawCalls) + ")";
  // 30 forms, each drawing the next twice: 2^29 drawings of the last one from 6 KB. Reading
  // its text and drawing its picture are each stopped.
  const std::string pdf = testing::nested_forms_pdf(30, 2);
  ASSERT_LT(pdf.size(), size_t{8} * 1024);
  const PdfDocument document(pdf);
  EXPECT_EQ(failure_of([&] { (void)document.page_text(0); }), refused);
  EXPECT_EQ(failure_of([&] { (void)document.render_png(0, 150); }), refused);
}

TEST(PdfDrawingBudget, PagesWithAFewNestedFormsAreReadAndDrawn) {
  // Three levels of forms, each drawing the next three times: 27 copies of the text.
  const PdfDocument document(testing::nested_forms_pdf(4, 3, "Nested form text"));
  const std::string text = document.page_text(0);
  size_t copies = 0;
  for (size_t at = text.find("Nested form text"); at != std::string::npos;
       at = text.find("Nested form text", at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, 27u) << text;
  EXPECT_EQ(document.render_png(0, 150).rfind("\x89PNG", 0), 0u);
}

TEST(PdfPassword, DocumentThatTheEmptyPasswordDoesNotOpenIsRefused) {
  EXPECT_EQ(page_failure(testing::password_pdf()), kPdfPasswordCause);

  testing::TempDir dir;
  const service::AIService ai(Json::object());
  try {
    ai.process_file_for_ai(dir.write("locked.pdf", testing::password_pdf()).string());
    ADD_FAILURE() << "a payload for a locked document";
  } catch (const IntakeError& error) {
    EXPECT_STREQ(error.what(),
                 "Ошибка обработки PDF: документ защищён паролем; снимите пароль (сохраните "
                 "копию без защиты) и отправьте файл снова");
  }
}

}  // namespace
}  // namespace docextract::intake
