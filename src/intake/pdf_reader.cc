// PDF documents through MuPDF (see mupdf_context.h for how its failures are caught).
#include "intake/pdf_reader.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "intake/jpx_header.h"
#include "intake/mupdf_context.h"
#include "intake/pdf_font_cache_impl.h"
#include "intake/png_writer.h"

namespace docextract::intake {

// Records shared by the MuPDF walk below and PdfDocument::Impl.
namespace pdf_detail {

// The images a page may draw, found through its resources without decoding any of them. The
// buffers are reserved before the walk, so nothing in it allocates or throws in C++ terms.
struct ImageWalk {
  struct Pending {
    pdf_obj* object;
    bool is_resources;
  };
  std::vector<Pending> pending;
  std::vector<FontUse> fonts;       // the fonts the page's resources name, up to the capacity
  std::vector<unsigned char> seen;  // by object number
  std::string head;                 // the first bytes of a JPEG 2000 stream
  int visits = 0;
  bool too_many = false;
  std::int64_t width = 0;  // the largest image found
  std::int64_t height = 0;

  explicit ImageWalk(size_t object_count) : seen(object_count), head(65536, '\0') {
    pending.reserve(kMaxPageResources);
    fonts.reserve(kMaxPreparedFonts);
  }
  bool too_large() const { return width * height > kMaxImagePixels; }
};

}  // namespace pdf_detail

namespace {

using pdf_detail::ImageWalk;
void push(ImageWalk* walk, pdf_obj* object, bool is_resources) {
  if (object == nullptr || walk->too_many) return;
  if (++walk->visits > kMaxPageResources) {
    walk->too_many = true;
    return;
  }
  walk->pending.push_back({object, is_resources});  // within the reserved capacity
}

// False when the object was met before on this page.
bool first_visit(fz_context* ctx, ImageWalk* walk, pdf_obj* object) {
  if (!pdf_is_indirect(ctx, object)) return true;
  const int number = pdf_to_num(ctx, object);
  if (number <= 0 || static_cast<size_t>(number) >= walk->seen.size()) return true;
  if (walk->seen[static_cast<size_t>(number)] != 0) return false;
  walk->seen[static_cast<size_t>(number)] = 1;
  return true;
}

bool has_filter(fz_context* ctx, pdf_obj* image, pdf_obj* name) {
  pdf_obj* filter = pdf_dict_get(ctx, image, PDF_NAME(Filter));
  if (pdf_name_eq(ctx, filter, name)) return true;
  const int count = pdf_array_len(ctx, filter);
  for (int i = 0; i < count; ++i) {
    if (pdf_name_eq(ctx, pdf_array_get(ctx, filter, i), name)) return true;
  }
  return false;
}

void note_image(ImageWalk* walk, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width * height <= walk->width * walk->height) return;
  walk->width = width;
  walk->height = height;
}

void check_image(fz_context* ctx, pdf_obj* image, ImageWalk* walk) {
  note_image(walk, pdf_dict_get_int(ctx, image, PDF_NAME(Width)),
             pdf_dict_get_int(ctx, image, PDF_NAME(Height)));
  if (!has_filter(ctx, image, PDF_NAME(JPXDecode)) || !pdf_is_stream(ctx, image)) return;
  // The stream up to its JPEG 2000 data, which MuPDF leaves for the image decoder.
  fz_stream* stream = pdf_open_stream(ctx, image);
  size_t got = 0;
  fz_var(got);
  fz_try(ctx) {
    got = fz_read(ctx, stream, reinterpret_cast<unsigned char*>(walk->head.data()),
                  walk->head.size());
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  if (auto size = jpx_image_size(std::string_view(walk->head.data(), got))) {
    note_image(walk, size->width, size->height);
  }
}

void visit_object(fz_context* ctx, pdf_obj* object, ImageWalk* walk) {
  if (!pdf_is_dict(ctx, object) || !first_visit(ctx, walk, object)) return;
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, object, PDF_NAME(Subtype)), PDF_NAME(Image))) {
    check_image(ctx, object, walk);
    push(walk, pdf_dict_get(ctx, object, PDF_NAME(SMask)), false);
    push(walk, pdf_dict_get(ctx, object, PDF_NAME(Mask)), false);
    return;
  }
  // Forms, tiling patterns and Type 3 fonts draw with resources of their own; a soft mask
  // draws its group form.
  push(walk, pdf_dict_get(ctx, object, PDF_NAME(Resources)), true);
  push(walk, pdf_dict_get(ctx, object, PDF_NAME(G)), false);
}

void visit_resources(fz_context* ctx, pdf_obj* resources, ImageWalk* walk) {
  if (!pdf_is_dict(ctx, resources) || !first_visit(ctx, walk, resources)) return;
  pdf_obj* const kinds[] = {PDF_NAME(XObject), PDF_NAME(Pattern), PDF_NAME(Font),
                            PDF_NAME(ExtGState)};
  for (pdf_obj* kind : kinds) {
    pdf_obj* entries = pdf_dict_get(ctx, resources, kind);
    const int count = pdf_dict_len(ctx, entries);
    for (int i = 0; i < count; ++i) {
      pdf_obj* entry = pdf_dict_get_val(ctx, entries, i);
      if (kind == PDF_NAME(ExtGState)) entry = pdf_dict_get(ctx, entry, PDF_NAME(SMask));
      if (kind == PDF_NAME(Font) && walk->fonts.size() < walk->fonts.capacity()) {
        walk->fonts.push_back({entry, resources});  // within the reserved capacity
      }
      push(walk, entry, false);
    }
  }
}

// Annotations are drawn with the page: their normal appearance, or each of its states.
void push_annotations(fz_context* ctx, pdf_obj* page_object, ImageWalk* walk) {
  pdf_obj* annotations = pdf_dict_get(ctx, page_object, PDF_NAME(Annots));
  const int count = pdf_array_len(ctx, annotations);
  for (int i = 0; i < count; ++i) {
    pdf_obj* normal = pdf_dict_get(
        ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annotations, i), PDF_NAME(AP)), PDF_NAME(N));
    if (pdf_is_stream(ctx, normal)) {
      push(walk, normal, false);
      continue;
    }
    const int states = pdf_dict_len(ctx, normal);
    for (int j = 0; j < states; ++j) push(walk, pdf_dict_get_val(ctx, normal, j), false);
  }
}

// Finds the largest image of the page; runs inside the caller's fz_try.
void walk_page_images(fz_context* ctx, fz_page* page, ImageWalk* walk) {
  pdf_page* pdf = pdf_page_from_fz_page(ctx, page);
  if (pdf == nullptr) return;
  push(walk, pdf_page_resources(ctx, pdf), true);
  push_annotations(ctx, pdf->obj, walk);
  while (!walk->pending.empty() && !walk->too_many && !walk->too_large()) {
    const ImageWalk::Pending next = walk->pending.back();
    walk->pending.pop_back();
    if (next.is_resources) {
      visit_resources(ctx, next.object, walk);
    } else {
      visit_object(ctx, next.object, walk);
    }
  }
}

// Loads page `number` once its images are known to be of a size that may be decoded; leaves
// the page unloaded (nullptr) when `walk` found an image too large or too many resources.
fz_page* load_checked_page(fz_context* ctx, fz_document* document, int number, ImageWalk* walk) {
  fz_page* page = fz_load_page(ctx, document, number);
  fz_try(ctx) { walk_page_images(ctx, page, walk); }
  fz_catch(ctx) {
    fz_drop_page(ctx, page);
    fz_rethrow(ctx);
  }
  if (walk->too_many || walk->too_large()) {
    fz_drop_page(ctx, page);
    return nullptr;
  }
  return page;
}

fz_document* open_pdf(fz_context* ctx, const std::string& bytes, CaughtError* error) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  fz_stream* stream = nullptr;
  fz_document* document = nullptr;
  fz_var(stream);
  fz_var(document);
  fz_try(ctx) {
    stream = fz_open_memory(ctx, data, size);
    pdf_document* pdf = pdf_open_document_with_stream(ctx, stream);
    document = &pdf->super;
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) {
    document = nullptr;
    remember(ctx, error);
  }
  return document;
}

int count_pages(fz_context* ctx, fz_document* document, CaughtError* error) {
  int count = 0;
  fz_var(count);
  fz_try(ctx) { count = fz_count_pages(ctx, document); }
  fz_catch(ctx) { remember(ctx, error); }
  return count;
}

size_t count_objects(fz_context* ctx, fz_document* document, CaughtError* error) {
  int count = 0;
  fz_var(count);
  fz_try(ctx) { count = pdf_xref_len(ctx, pdf_document_from_fz_document(ctx, document)); }
  fz_catch(ctx) { remember(ctx, error); }
  return count > 0 ? static_cast<size_t>(count) : 0;
}

bool needs_password(fz_context* ctx, fz_document* document, CaughtError* error) {
  int locked = 0;
  fz_var(locked);
  fz_try(ctx) { locked = fz_needs_password(ctx, document); }
  fz_catch(ctx) { remember(ctx, error); }
  return locked != 0;
}

// Fonts of the page that an earlier document read already are taken from `fonts`, when there
// is such a cache.
void share_fonts(fz_context* ctx, fz_document* document, std::string_view file,
                 const ImageWalk& walk, PdfFontCache::Impl* fonts) {
  if (fonts == nullptr || walk.fonts.empty()) return;
  if (pdf_document* pdf = pdf_document_from_fz_document(ctx, document)) {
    fonts->prepare(ctx, pdf, file, walk.fonts);
  }
}

// Extracts the page's text unless `walk` finds an image on it too large to decode.
fz_buffer* extract_text(fz_context* ctx, fz_document* document, std::string_view file, int number,
                        ImageWalk* walk, PdfFontCache::Impl* fonts, CaughtError* error) {
  fz_page* page = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(page);
  fz_var(buffer);
  fz_try(ctx) {
    page = load_checked_page(ctx, document, number, walk);
    if (page == nullptr) break;
    share_fonts(ctx, document, file, *walk, fonts);
    fz_stext_options options;
    std::memset(&options, 0, sizeof options);
    options.flags =
        FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
    buffer = fz_new_buffer_from_page(ctx, page, &options);
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buffer);
    buffer = nullptr;
    remember(ctx, error);
  }
  return buffer;
}

struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool too_large() const { return width * height > kMaxRenderPixels; }
};

// Draws the page unless its picture, or an image on it, would be too large; `size` and `walk`
// tell which. The caller drops the pixmap.
fz_pixmap* render_page(fz_context* ctx, fz_document* document, std::string_view file, int number,
                       int dpi, PixelSize* size, ImageWalk* walk, PdfFontCache::Impl* fonts,
                       CaughtError* error) {
  fz_page* page = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_var(page);
  fz_var(pixmap);
  fz_try(ctx) {
    page = load_checked_page(ctx, document, number, walk);
    if (page == nullptr) break;
    share_fonts(ctx, document, file, *walk, fonts);
    const float zoom = static_cast<float>(dpi) / 72.0f;
    const fz_matrix ctm = fz_scale(zoom, zoom);
    // The same bounds fz_new_pixmap_from_page gives its pixmap.
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm));
    size->width = static_cast<std::int64_t>(box.x1) - box.x0;
    size->height = static_cast<std::int64_t>(box.y1) - box.y0;
    if (!size->too_large()) {
      pixmap = fz_new_pixmap_from_page(ctx, page, ctm, fz_device_rgb(ctx), 0);
    }
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pixmap);
    pixmap = nullptr;
    remember(ctx, error);
  }
  return pixmap;
}

// Owns a MuPDF buffer until its bytes are copied out.
class BufferHolder {
 public:
  BufferHolder(fz_context* ctx, fz_buffer* buffer) : ctx_(ctx), buffer_(buffer) {}
  ~BufferHolder() { fz_drop_buffer(ctx_, buffer_); }
  BufferHolder(const BufferHolder&) = delete;
  BufferHolder& operator=(const BufferHolder&) = delete;

  std::string bytes() const {
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx_, buffer_, &data);
    return std::string(reinterpret_cast<const char*>(data), size);
  }

 private:
  fz_context* ctx_;
  fz_buffer* buffer_;
};

}  // namespace

struct PdfDocument::Impl {
  Impl(std::string document_bytes, size_t memory_budget, PdfFontCache* cache)
      : bytes(std::move(document_bytes)), fonts(cache != nullptr ? &cache->impl() : nullptr) {
    if (fonts == nullptr) {
      context = &own_context.emplace(memory_budget, kPdfStoreBytes);
    } else {
      if (fonts->document_open) {
        throw std::logic_error("PdfFontCache: a second document opened before the first closed");
      }
      context = &fonts->context;
      context->start_document(memory_budget);
      fonts->document_open = true;
    }
    ctx = context->get();
  }

  std::string bytes;  // MuPDF reads from these bytes without copying them
  PdfFontCache::Impl* const fonts;
  std::optional<MupdfContext> own_context;  // when no cache lends its context
  MupdfContext* context = nullptr;
  fz_context* ctx = nullptr;
  fz_document* document = nullptr;

  [[noreturn]] void fail(const CaughtError& error) const { throw PdfError(context->cause(error)); }

  // A fresh walk over the images of one page.
  ImageWalk image_walk() const {
    CaughtError error;
    const size_t objects = count_objects(ctx, document, &error);
    if (error.failed) fail(error);
    return ImageWalk(objects);
  }

  // Fails when `walk` stopped at an image too large or at too many resources.
  static void refuse_unchecked(const ImageWalk& walk) {
    if (walk.too_large()) {
      throw PdfError("изображение на странице слишком большое (" + std::to_string(walk.width) +
                     "×" + std::to_string(walk.height) + " пикселей)");
    }
    if (walk.too_many) {
      throw PdfError("на странице слишком много вложенных ресурсов (больше " +
                     std::to_string(kMaxPageResources) + ")");
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    fz_drop_document(ctx, document);
    if (fonts != nullptr) fonts->document_open = false;
  }
};

PdfDocument::PdfDocument(std::string bytes, size_t memory_budget, PdfFontCache* fonts)
    : impl_(std::make_unique<Impl>(std::move(bytes), memory_budget, fonts)) {
  CaughtError error;
  impl_->document = open_pdf(impl_->ctx, impl_->bytes, &error);
  if (error.failed) impl_->fail(error);
  // MuPDF has tried the empty password while opening.
  const bool locked = needs_password(impl_->ctx, impl_->document, &error);
  if (error.failed) impl_->fail(error);
  if (locked) throw PdfError(kPdfPasswordCause);
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const {
  CaughtError error;
  const int count = count_pages(impl_->ctx, impl_->document, &error);
  if (error.failed) impl_->fail(error);
  return count;
}

std::string PdfDocument::page_text(int number) const {
  ImageWalk walk = impl_->image_walk();
  CaughtError error;
  fz_buffer* buffer =
      extract_text(impl_->ctx, impl_->document, impl_->bytes, number, &walk, impl_->fonts, &error);
  if (error.failed) impl_->fail(error);
  Impl::refuse_unchecked(walk);
  return BufferHolder(impl_->ctx, buffer).bytes();
}

std::string PdfDocument::render_png(int number, int dpi) const {
  ImageWalk walk = impl_->image_walk();
  CaughtError error;
  PixelSize size;
  fz_pixmap* pixmap = render_page(impl_->ctx, impl_->document, impl_->bytes, number, dpi, &size,
                                  &walk, impl_->fonts, &error);
  const PixmapHolder holder(impl_->ctx, pixmap);
  if (error.failed) impl_->fail(error);
  Impl::refuse_unchecked(walk);
  if (size.too_large()) {
    throw PdfError("страница слишком велика для отрисовки: " + std::to_string(size.width) + "×" +
                   std::to_string(size.height) + " пикселей");
  }
  if (pixmap == nullptr) throw PdfError("страницу не удалось отрисовать");
  return encode_png(holder.rows());
}

}  // namespace docextract::intake
