// The MuPDF side of PdfFontCache, for pdf_reader.cc: the context that documents sharing the
// cache use, and the step that puts kept fonts in front of a page before MuPDF reads it.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "intake/mupdf_context.h"
#include "intake/pdf_font_cache.h"

namespace docextract::intake {

// A font named in a page's resources, and the resources that name it.
struct FontUse {
  pdf_obj* font;
  pdf_obj* resources;
};

struct PdfFontCache::Impl {
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Before a page is read: each font of `fonts` that MuPDF has not read yet for this document
  // is given the kept reading of an identical font, or read now and kept. Never fails: a font
  // that cannot be described or read is left to MuPDF, which reports it while reading the page.
  // `file`: the document's bytes as MuPDF reads them ("" when they are not at hand).
  void prepare(fz_context* ctx, pdf_document* document, std::string_view file,
               const std::vector<FontUse>& fonts);

  struct Entry {
    fz_buffer* description;
    pdf_font_desc* font;
    size_t bytes;
    std::uint64_t last_use;
  };

  MupdfContext context;          // first in, last out: everything below was allocated in it
  std::vector<Entry> entries;    // capacity reserved for kFontCacheEntries + 1
  fz_buffer* scratch = nullptr;  // the description being built, kept between fonts
  fz_store_drop_fn* font_drop = nullptr;  // MuPDF's own, learnt from the first font read
  size_t held_bytes = 0;
  size_t reused = 0;
  std::uint64_t clock = 0;
  bool document_open = false;

 private:
  void prepare_one(fz_context* ctx, pdf_document* document, std::string_view file,
                   const FontUse& use);
  Entry* find(fz_context* ctx, fz_buffer* description);
  void keep(fz_context* ctx, fz_buffer* description, pdf_font_desc* font);
  void drop_entry(size_t index);
};

}  // namespace docextract::intake
