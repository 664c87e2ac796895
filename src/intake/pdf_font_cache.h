// Fonts kept from one PDF document to the next. Reading a font is most of the work of reading a
// text PDF: its embedded program is inflated and handed to FreeType, its character maps and
// widths are parsed. Documents from one source (an accounting program, a bank, one template)
// embed the same fonts again and again, so a document worker keeps what it read and gives it to
// a later document whose font is the same.
//
// "The same" is decided on the bytes: a font is taken from here only when its whole description
// (the font dictionary and every object it refers to, with the stored bytes of each stream:
// the font program, the ToUnicode map, the width arrays) is byte for byte the one read before.
// Reading it again would give exactly what is kept, so the extracted text cannot change; a
// document cannot plant a font that another document then uses unless their fonts are
// identical. Type 3 fonts (drawn with the document's own content) and fonts of encrypted
// documents are never kept.
//
//   PdfFontCache fonts;                      // for the life of a worker
//   PdfDocument pdf(std::move(bytes), kPdfMemoryBudget, &fonts);
//
// Documents that share a cache share one MuPDF context: they are read one at a time, on one
// thread. Each still gets its whole memory budget on top of what the cache holds, and the
// cache holds at most kFontCacheEntries fonts and about kFontCacheBytes bytes (the least
// recently used goes first).
#pragma once

#include <cstddef>
#include <memory>

namespace docextract::intake {

inline constexpr size_t kFontCacheEntries = 32;
inline constexpr size_t kFontCacheBytes = size_t{32} * 1024 * 1024;
// A font whose description (with its streams' stored bytes) is larger is read as usual, not
// kept; so is one whose description nests deeper or refers to more objects than this.
inline constexpr size_t kMaxFontDescriptionBytes = size_t{8} * 1024 * 1024;
inline constexpr int kMaxFontDescriptionDepth = 12;
inline constexpr int kMaxFontDescriptionObjects = 4096;

class PdfFontCache {
 public:
  PdfFontCache();  // throws std::runtime_error when MuPDF cannot start
  ~PdfFontCache();
  PdfFontCache(const PdfFontCache&) = delete;
  PdfFontCache& operator=(const PdfFontCache&) = delete;

  size_t fonts() const;   // fonts kept now
  size_t bytes() const;   // what they hold
  size_t reuses() const;  // fonts given to a document instead of read again, since creation

  struct Impl;  // pdf_font_cache_impl.h, for the PDF reader
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace docextract::intake
