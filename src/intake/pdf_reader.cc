// The only file that talks to MuPDF. MuPDF reports failures by longjmp (fz_try/fz_catch), so
// the functions that run MuPDF calls hold plain C values only; a caught failure is copied out
// and becomes a C++ exception after the fz_catch block has finished.
#include "intake/pdf_reader.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "text/unicode.h"

namespace docextract::intake {
namespace {

// MuPDF would print its warnings and errors on the console; the program prints nothing.
void discard_message(void*, const char*) {}

// A failure caught from MuPDF, copied out of its context.
struct CaughtError {
  bool failed = false;
  char message[256] = {};
};

void remember(fz_context* ctx, CaughtError* error) {
  error->failed = true;
  std::snprintf(error->message, sizeof error->message, "%s", fz_caught_message(ctx));
}

[[noreturn]] void raise(const CaughtError& error) {
  // The copy may have cut a multi-byte character short.
  std::string message = text::drop_invalid_utf8(error.message);
  if (message.empty()) message = "неизвестная ошибка MuPDF";
  throw PdfError(message);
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

fz_buffer* extract_text(fz_context* ctx, fz_document* document, int number, CaughtError* error) {
  fz_page* page = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(page);
  fz_var(buffer);
  fz_try(ctx) {
    page = fz_load_page(ctx, document, number);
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

// Renders the page unless its picture would be too large; `size` tells which.
fz_buffer* render_page(fz_context* ctx, fz_document* document, int number, int dpi, PixelSize* size,
                       CaughtError* error) {
  fz_page* page = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(page);
  fz_var(pixmap);
  fz_var(buffer);
  fz_try(ctx) {
    page = fz_load_page(ctx, document, number);
    const float zoom = static_cast<float>(dpi) / 72.0f;
    const fz_matrix ctm = fz_scale(zoom, zoom);
    // The same bounds fz_new_pixmap_from_page gives its pixmap.
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm));
    size->width = static_cast<std::int64_t>(box.x1) - box.x0;
    size->height = static_cast<std::int64_t>(box.y1) - box.y0;
    if (!size->too_large()) {
      pixmap = fz_new_pixmap_from_page(ctx, page, ctm, fz_device_rgb(ctx), 0);
      buffer = fz_new_buffer_from_pixmap_as_png(ctx, pixmap, fz_default_color_params);
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buffer);
    buffer = nullptr;
    remember(ctx, error);
  }
  return buffer;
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
  std::string bytes;  // MuPDF reads from these bytes without copying them
  fz_context* ctx = nullptr;
  fz_document* document = nullptr;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (ctx == nullptr) return;
    fz_drop_document(ctx, document);
    fz_drop_context(ctx);
  }
};

PdfDocument::PdfDocument(std::string bytes) : impl_(std::make_unique<Impl>()) {
  impl_->bytes = std::move(bytes);
  impl_->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (impl_->ctx == nullptr) throw PdfError("не удалось запустить MuPDF");
  fz_set_warning_callback(impl_->ctx, discard_message, nullptr);
  fz_set_error_callback(impl_->ctx, discard_message, nullptr);

  CaughtError error;
  impl_->document = open_pdf(impl_->ctx, impl_->bytes, &error);
  if (error.failed) raise(error);
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const {
  CaughtError error;
  const int count = count_pages(impl_->ctx, impl_->document, &error);
  if (error.failed) raise(error);
  return count;
}

std::string PdfDocument::page_text(int number) const {
  CaughtError error;
  fz_buffer* buffer = extract_text(impl_->ctx, impl_->document, number, &error);
  if (error.failed) raise(error);
  return BufferHolder(impl_->ctx, buffer).bytes();
}

std::string PdfDocument::render_png(int number, int dpi) const {
  CaughtError error;
  PixelSize size;
  fz_buffer* buffer = render_page(impl_->ctx, impl_->document, number, dpi, &size, &error);
  if (error.failed) raise(error);
  if (size.too_large()) {
    throw PdfError("страница слишком велика для отрисовки: " + std::to_string(size.width) + "×" +
                   std::to_string(size.height) + " пикселей");
  }
  return BufferHolder(impl_->ctx, buffer).bytes();
}

}  // namespace docextract::intake
