#include "intake/pdf_payload.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/pdf_reader.h"
#include "sys/file_io.h"
#include "text/unicode.h"

namespace docextract::intake {
namespace {

[[noreturn]] void fail(const std::string& cause) {
  throw intake::IntakeError("Ошибка обработки PDF: " + cause);
}

service::DocumentPayload read_pdf(const std::string& file_path, PdfFontCache* fonts) {
  PdfDocument pdf(sys::read_whole_file(file_path), kPdfMemoryBudget, fonts);
  const int pages = pdf.page_count();
  if (pages <= 0) fail("в документе нет страниц");

  std::string text;
  for (int number = 0; number < std::min(kPdfTextPages, pages); ++number) {
    text += pdf.page_text(number);
    text += '\n';
  }
  if (!text::is_blank(text)) {
    return {"text", text::trim(text), intake::final_component(file_path), "text/plain"};
  }
  service::DocumentPayload page{"image", {}, intake::final_component(file_path), "image/png"};
  page.image.bytes = pdf.render_png(0, kPdfRenderDpi);
  return page;
}

}  // namespace

service::DocumentPayload pdf_payload(const std::string& file_path, PdfFontCache* fonts) {
  try {
    return read_pdf(file_path, fonts);
  } catch (const IntakeError&) {
    throw;
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

}  // namespace docextract::intake
