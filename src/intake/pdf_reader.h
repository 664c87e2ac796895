// Reading a PDF document held in memory: its pages' plain text and a PNG picture of a page.
//
//   PdfDocument pdf(std::move(bytes));
//   std::string text = pdf.page_text(0);
//   std::string png = pdf.render_png(0, 150);
//
// A PdfDocument has its own MuPDF context and shares nothing with other documents, so separate
// documents may be used on separate threads at once; unless it is given a PdfFontCache, whose
// documents are read one at a time on one thread (see pdf_font_cache.h). MuPDF's own warning and
// error printing is silenced; failures arrive as PdfError instead.
//
// A document comes from the network, so its reading is bounded: MuPDF allocates through a
// budget of kPdfMemoryBudget bytes per document, a document that needs a password is refused,
// and before a page is read or drawn the images it uses are checked for the size they declare
// (the JPEG 2000 decoder allocates outside MuPDF's allocator): an image that declares more
// than kMaxImagePixels refuses its page before anything is decoded. A page that makes more than
// kMaxPageDrawCalls drawing calls (forms drawing each other, say) is refused when it reaches
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "intake/image_limits.h"
#include "intake/pdf_font_cache.h"

namespace docextract::intake {

// A PDF that cannot be opened, read or rendered. The message names the cause: MuPDF's own
// message, or a Russian one for failures found here.
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A page whose picture would hold more pixels than this is refused instead of rendered.
inline constexpr std::int64_t kMaxRenderPixels = 100'000'000;
// All that MuPDF may allocate for one document, its cache of decoded resources included.
inline constexpr size_t kPdfMemoryBudget = size_t{512} * 1024 * 1024;
inline constexpr size_t kPdfStoreBytes = size_t{64} * 1024 * 1024;
// Resources visited while looking for the images of one page (forms, patterns, fonts, masks).
inline constexpr int kMaxPageResources = 100'000;
// Calls from the interpreter to the device that reads or draws one page (paths, text runs,
// images, clips, groups, form boxes). Pages of text make a few thousand, dense technical
// drawings tens of thousands. A page of forms that draw each other reaches this many in one
// to three seconds (each form drawn costs the interpreter microseconds).
inline constexpr std::int64_t kMaxPageDrawCalls = 500'000;
// Fonts of one page looked for in a PdfFontCache; the others are read as usual.
inline constexpr size_t kMaxPreparedFonts = 64;

// The causes this reader names itself.
inline constexpr const char* kPdfPasswordCause =
    "документ защищён паролем; снимите пароль (сохраните копию без защиты) и отправьте файл "
    "снова";

class PdfDocument {
 public:
  // Opens `bytes` as a PDF document; the document keeps the bytes for its lifetime. A document
  // that the empty password does not open fails with kPdfPasswordCause. MuPDF's allocations
  // for the document stay within `memory_budget` bytes; beyond it, the call that needed more
  // fails naming the memory. With `fonts`, fonts read by earlier documents are reused (and
  // this document's are kept for later ones); a second document opened on the same cache
  // while this one lives raises std::logic_error.
  explicit PdfDocument(std::string bytes, size_t memory_budget = kPdfMemoryBudget,
                       PdfFontCache* fonts = nullptr);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  int page_count() const;
  // The plain text of the page `number` (counted from 0), as UTF-8.
  std::string page_text(int number) const;
  // The page `number` rendered at `dpi` dots per inch as an RGB PNG without alpha.
  std::string render_png(int number, int dpi) const;
  // Lets go of what MuPDF keeps of the pages read so far (decoded images and the like), for a
  // reader that goes on to other pages and will not need it again.
  void forget_decoded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace docextract::intake
