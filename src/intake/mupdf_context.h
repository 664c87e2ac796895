// What the files that read with MuPDF share (pdf_reader.cc and pdf_font_cache.cc for PDF
// documents, raster_reader.cc for stored pictures): a context that allocates through a budget
// and prints nothing, and the record of a failure caught from MuPDF. Only those files include
// this header: MuPDF stays private to them.
//
// MuPDF reports failures by longjmp (fz_try/fz_catch), so the functions that run MuPDF calls
// hold plain C values only; a caught failure is copied out with remember() and becomes a C++
// exception after the fz_catch block has finished.
#pragma once

#include <mupdf/fitz.h>

#include <cstddef>
#include <string>

#include "intake/png_writer.h"

namespace docextract::intake {

// What MuPDF holds for one document.
struct MemoryBudget {
  size_t limit = 0;
  size_t used = 0;
  size_t refusals = 0;
};

// A failure caught from MuPDF, copied out of its context.
struct CaughtError {
  bool failed = false;
  bool out_of_memory = false;
  char message[256] = {};
};

// Inside fz_catch: copies the caught failure into `error`.
void remember(fz_context* ctx, CaughtError* error);

// A MuPDF context whose allocations stay within `memory_budget` bytes (its cache of decoded
// resources, `store_bytes`, included) and whose warnings and errors are not printed.
class MupdfContext {
 public:
  MupdfContext(size_t memory_budget, size_t store_bytes);  // throws std::runtime_error
  ~MupdfContext();
  MupdfContext(const MupdfContext&) = delete;
  MupdfContext& operator=(const MupdfContext&) = delete;

  fz_context* get() const { return ctx_; }
  // What the document being read may still allocate: a context kept from one document to the
  // next (see pdf_font_cache.h) gives each one `allowance` bytes on top of what it holds.
  void start_document(size_t allowance);
  size_t memory_limit() const { return allowance_; }
  // The cause of a caught failure as a Russian text: the memory budget when it refused an
  // allocation, otherwise MuPDF's own message.
  std::string cause(const CaughtError& error) const;

 private:
  MemoryBudget budget_;
  size_t allowance_;
  fz_alloc_context allocator_;
  fz_context* ctx_ = nullptr;
};

// Owns a MuPDF pixmap until it has been encoded.
class PixmapHolder {
 public:
  PixmapHolder(fz_context* ctx, fz_pixmap* pixmap) : ctx_(ctx), pixmap_(pixmap) {}
  ~PixmapHolder() { fz_drop_pixmap(ctx_, pixmap_); }
  PixmapHolder(const PixmapHolder&) = delete;
  PixmapHolder& operator=(const PixmapHolder&) = delete;

  fz_pixmap* get() const { return pixmap_; }
  PixelRows rows() const {
    return {fz_pixmap_samples(ctx_, pixmap_), fz_pixmap_width(ctx_, pixmap_),
            fz_pixmap_height(ctx_, pixmap_), static_cast<size_t>(fz_pixmap_stride(ctx_, pixmap_)),
            fz_pixmap_components(ctx_, pixmap_)};
  }

 private:
  fz_context* ctx_;
  fz_pixmap* pixmap_;
};

}  // namespace docextract::intake
