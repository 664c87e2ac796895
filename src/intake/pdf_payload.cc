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

[[noreturn]] void fail(const std::string& cause) { throw pdf_failure(cause); }

service::PageReading read_pages(int read, int total) {
  return {.read = read, .total = total, .wanted = read};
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
    service::DocumentPayload payload{"text", text::trim(text), intake::final_component(file_path),
                                     "text/plain"};
    payload.pages = read_pages(std::min(kPdfTextPages, pages), pages);
    return payload;
  }
  service::DocumentPayload page{"image", {}, intake::final_component(file_path), "image/png"};
  page.image.bytes = pdf.render_png(0, kPdfRenderDpi);
  page.pages = read_pages(1, pages);
  return page;
}

}  // namespace

IntakeError pdf_failure(const std::string& cause) {
  return IntakeError("Ошибка обработки PDF: " + cause);
}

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
