// Reading a PDF document held in memory: its pages' plain text and a PNG picture of a page.
//
//   PdfDocument pdf(std::move(bytes));
//   std::string text = pdf.page_text(0);
//   std::string png = pdf.render_png(0, 150);
//
// Every PdfDocument has its own MuPDF context and shares nothing with other documents, so
// separate documents may be used on separate threads at once. MuPDF's own warning and error
// printing is silenced; failures arrive as PdfError instead.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace docextract::intake {

// A PDF that cannot be opened, read or rendered. The message names the cause: MuPDF's own
// message, or a Russian one for failures found here.
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A page whose picture would hold more pixels than this is refused instead of rendered.
inline constexpr std::int64_t kMaxRenderPixels = 100'000'000;

class PdfDocument {
 public:
  // Opens `bytes` as a PDF document; the document keeps the bytes for its lifetime.
  explicit PdfDocument(std::string bytes);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  int page_count() const;
  // The plain text of the page `number` (counted from 0), as UTF-8.
  std::string page_text(int number) const;
  // The page `number` rendered at `dpi` dots per inch as an RGB PNG without alpha.
  std::string render_png(int number, int dpi) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace docextract::intake
