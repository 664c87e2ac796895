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

// Counts what the interpreter draws on a page and stops it once kMaxPageDrawCalls is reached.
// A few forms that each draw the next twice make billions of drawing calls from a few
// kilobytes. MuPDF's cookie would stop the interpreter only when another thread sets its abort
// flag, after some time; counting the work itself stops such a page on the reader's own
// thread, at the same point on every machine. Forms, pattern tiles and soft masks all draw on
// this device (a form clips to its box at least), so counting its calls bounds them. (Glyphs
// of Type 3 fonts are drawn by MuPDF on a device of its own, once per glyph and size.) Each
// call is passed on to `target` unchanged.
struct BudgetDevice {
  fz_device super;
  fz_device* target;
  std::int64_t calls;
  bool exhausted;
};

BudgetDevice* budget_of(fz_device* device) { return reinterpret_cast<BudgetDevice*>(device); }

// Counts a call; past the budget, stops the interpreter with MuPDF's "abort" error, which
// nothing on the way out treats as a damaged page to be skipped.
fz_device* charge(fz_context* ctx, fz_device* device) {
  BudgetDevice* budget = budget_of(device);
  if (++budget->calls > kMaxPageDrawCalls) {
    budget->exhausted = true;
    fz_throw(ctx, FZ_ERROR_ABORT, "drawing budget exhausted");
  }
  return budget->target;
}

void budget_fill_path(fz_context* ctx, fz_device* device, const fz_path* path, int even_odd,
                      fz_matrix ctm, fz_colorspace* space, const float* color, float alpha,
                      fz_color_params params) {
  fz_fill_path(ctx, charge(ctx, device), path, even_odd, ctm, space, color, alpha, params);
}
void budget_stroke_path(fz_context* ctx, fz_device* device, const fz_path* path,
                        const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* space,
                        const float* color, float alpha, fz_color_params params) {
  fz_stroke_path(ctx, charge(ctx, device), path, stroke, ctm, space, color, alpha, params);
}
void budget_clip_path(fz_context* ctx, fz_device* device, const fz_path* path, int even_odd,
                      fz_matrix ctm, fz_rect scissor) {
  fz_clip_path(ctx, charge(ctx, device), path, even_odd, ctm, scissor);
}
void budget_clip_stroke_path(fz_context* ctx, fz_device* device, const fz_path* path,
                             const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  fz_clip_stroke_path(ctx, charge(ctx, device), path, stroke, ctm, scissor);
}
void budget_fill_text(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
                      fz_colorspace* space, const float* color, float alpha,
                      fz_color_params params) {
  fz_fill_text(ctx, charge(ctx, device), text, ctm, space, color, alpha, params);
}
void budget_stroke_text(fz_context* ctx, fz_device* device, const fz_text* text,
                        const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* space,
                        const float* color, float alpha, fz_color_params params) {
  fz_stroke_text(ctx, charge(ctx, device), text, stroke, ctm, space, color, alpha, params);
}
void budget_clip_text(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
                      fz_rect scissor) {
  fz_clip_text(ctx, charge(ctx, device), text, ctm, scissor);
}
void budget_clip_stroke_text(fz_context* ctx, fz_device* device, const fz_text* text,
                             const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  fz_clip_stroke_text(ctx, charge(ctx, device), text, stroke, ctm, scissor);
}
void budget_ignore_text(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm) {
  fz_ignore_text(ctx, charge(ctx, device), text, ctm);
}
void budget_fill_shade(fz_context* ctx, fz_device* device, fz_shade* shade, fz_matrix ctm,
                       float alpha, fz_color_params params) {
  fz_fill_shade(ctx, charge(ctx, device), shade, ctm, alpha, params);
}
void budget_fill_image(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                       float alpha, fz_color_params params) {
  fz_fill_image(ctx, charge(ctx, device), image, ctm, alpha, params);
}
void budget_fill_image_mask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                            fz_colorspace* space, const float* color, float alpha,
                            fz_color_params params) {
  fz_fill_image_mask(ctx, charge(ctx, device), image, ctm, space, color, alpha, params);
}
void budget_clip_image_mask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                            fz_rect scissor) {
  fz_clip_image_mask(ctx, charge(ctx, device), image, ctm, scissor);
}
void budget_pop_clip(fz_context* ctx, fz_device* device) {
  fz_pop_clip(ctx, budget_of(device)->target);
}
void budget_begin_mask(fz_context* ctx, fz_device* device, fz_rect area, int luminosity,
                       fz_colorspace* space, const float* backdrop, fz_color_params params) {
  fz_begin_mask(ctx, charge(ctx, device), area, luminosity, space, backdrop, params);
}
void budget_end_mask(fz_context* ctx, fz_device* device) {
  fz_end_mask(ctx, budget_of(device)->target);
}
void budget_begin_group(fz_context* ctx, fz_device* device, fz_rect area, fz_colorspace* space,
                        int isolated, int knockout, int blend_mode, float alpha) {
  fz_begin_group(ctx, charge(ctx, device), area, space, isolated, knockout, blend_mode, alpha);
}
void budget_end_group(fz_context* ctx, fz_device* device) {
  fz_end_group(ctx, budget_of(device)->target);
}
int budget_begin_tile(fz_context* ctx, fz_device* device, fz_rect area, fz_rect view, float xstep,
                      float ystep, fz_matrix ctm, int id) {
  return fz_begin_tile_id(ctx, charge(ctx, device), area, view, xstep, ystep, ctm, id);
}
void budget_end_tile(fz_context* ctx, fz_device* device) {
  fz_end_tile(ctx, budget_of(device)->target);
}
void budget_render_flags(fz_context* ctx, fz_device* device, int set, int clear) {
  fz_render_flags(ctx, budget_of(device)->target, set, clear);
}
void budget_set_default_colorspaces(fz_context* ctx, fz_device* device,
                                    fz_default_colorspaces* spaces) {
  fz_set_default_colorspaces(ctx, budget_of(device)->target, spaces);
}
void budget_begin_layer(fz_context* ctx, fz_device* device, const char* name) {
  fz_begin_layer(ctx, charge(ctx, device), name);
}
void budget_end_layer(fz_context* ctx, fz_device* device) {
  fz_end_layer(ctx, budget_of(device)->target);
}

// A device that passes every call on to `target` (which it does not own) within the budget.
fz_device* new_budget_device(fz_context* ctx, fz_device* target) {
  BudgetDevice* device = fz_new_derived_device(ctx, BudgetDevice);
  device->target = target;
  device->calls = 0;
  device->exhausted = false;
  fz_device* super = &device->super;
  super->hints = target->hints;
  super->flags = target->flags;
  super->fill_path = budget_fill_path;
  super->stroke_path = budget_stroke_path;
  super->clip_path = budget_clip_path;
  super->clip_stroke_path = budget_clip_stroke_path;
  super->fill_text = budget_fill_text;
  super->stroke_text = budget_stroke_text;
  super->clip_text = budget_clip_text;
  super->clip_stroke_text = budget_clip_stroke_text;
  super->ignore_text = budget_ignore_text;
  super->fill_shade = budget_fill_shade;
  super->fill_image = budget_fill_image;
  super->fill_image_mask = budget_fill_image_mask;
  super->clip_image_mask = budget_clip_image_mask;
  super->pop_clip = budget_pop_clip;
  super->begin_mask = budget_begin_mask;
  super->end_mask = budget_end_mask;
  super->begin_group = budget_begin_group;
  super->end_group = budget_end_group;
  super->begin_tile = budget_begin_tile;
  super->end_tile = budget_end_tile;
  super->render_flags = budget_render_flags;
  super->set_default_colorspaces = budget_set_default_colorspaces;
  super->begin_layer = budget_begin_layer;
  super->end_layer = budget_end_layer;
  return super;
}

// Runs the page (its annotations too when `with_annotations`) on `target` within the budget
// and closes `target`; tells whether the budget ran out, leaving `target` open then.
bool run_within_budget(fz_context* ctx, fz_page* page, fz_device* target, fz_matrix ctm,
                       bool with_annotations) {
  fz_device* device = new_budget_device(ctx, target);
  bool exhausted = false;
  fz_var(exhausted);
  fz_try(ctx) {
    if (with_annotations) {
      fz_run_page(ctx, page, device, ctm, nullptr);
    } else {
      fz_run_page_contents(ctx, page, device, ctm, nullptr);
    }
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    // MuPDF ends a page run quietly on the abort error; the device knows it stopped.
    exhausted = budget_of(device)->exhausted;
    fz_drop_device(ctx, device);
  }
  fz_catch(ctx) {
    if (!exhausted) fz_rethrow(ctx);
  }
  if (!exhausted) fz_close_device(ctx, target);
  return exhausted;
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

// Extracts the page's text unless `walk` finds an image on it too large to decode, or the page
// draws more than the budget allows (`exhausted`).
fz_buffer* extract_text(fz_context* ctx, fz_document* document, std::string_view file, int number,
                        ImageWalk* walk, PdfFontCache::Impl* fonts, bool* exhausted,
                        CaughtError* error) {
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  fz_device* device = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(page);
  fz_var(text);
  fz_var(device);
  fz_var(buffer);
  fz_try(ctx) {
    page = load_checked_page(ctx, document, number, walk);
    if (page == nullptr) break;
    share_fonts(ctx, document, file, *walk, fonts);
    fz_stext_options options;
    std::memset(&options, 0, sizeof options);
    options.flags =
        FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
    // What fz_new_buffer_from_page does, with the page run within the budget.
    text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
    device = fz_new_stext_device(ctx, text, &options);
    *exhausted = run_within_budget(ctx, page, device, fz_identity, false);
    if (!*exhausted) buffer = fz_new_buffer_from_stext_page(ctx, text);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
  }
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

// Draws the page unless its picture, or an image on it, would be too large, or it draws more
// than the budget allows; `size`, `walk` and `exhausted` tell which. The caller drops the
// pixmap.
fz_pixmap* render_page(fz_context* ctx, fz_document* document, std::string_view file, int number,
                       int dpi, PixelSize* size, ImageWalk* walk, PdfFontCache::Impl* fonts,
                       bool* exhausted, CaughtError* error) {
  fz_page* page = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_var(page);
  fz_var(pixmap);
  fz_var(device);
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
      // What fz_new_pixmap_from_page does, with the page run within the budget.
      pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
      fz_clear_pixmap_with_value(ctx, pixmap, 0xFF);
      device = fz_new_draw_device(ctx, ctm, pixmap);
      *exhausted = run_within_budget(ctx, page, device, fz_identity, true);
    }
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_page(ctx, page);
  }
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

  [[noreturn]] static void refuse_exhausted() {
    throw PdfError("на странице слишком много операций рисования (больше " +
                   std::to_string(kMaxPageDrawCalls) + ")");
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
    if (fonts != nullptr) {
      // The next document read with this context finds none of this one's decoded images:
      // they would only take memory (up to the store's size) until pushed out.
      fz_empty_store(ctx);
      fonts->document_open = false;
    }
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
  bool exhausted = false;
  fz_buffer* buffer = extract_text(impl_->ctx, impl_->document, impl_->bytes, number, &walk,
                                   impl_->fonts, &exhausted, &error);
  if (error.failed) impl_->fail(error);
  Impl::refuse_unchecked(walk);
  if (exhausted) Impl::refuse_exhausted();
  return BufferHolder(impl_->ctx, buffer).bytes();
}

std::string PdfDocument::render_png(int number, int dpi) const {
  ImageWalk walk = impl_->image_walk();
  CaughtError error;
  PixelSize size;
  bool exhausted = false;
  fz_pixmap* pixmap = render_page(impl_->ctx, impl_->document, impl_->bytes, number, dpi, &size,
                                  &walk, impl_->fonts, &exhausted, &error);
  const PixmapHolder holder(impl_->ctx, pixmap);
  if (error.failed) impl_->fail(error);
  Impl::refuse_unchecked(walk);
  if (exhausted) Impl::refuse_exhausted();
  if (size.too_large()) {
    throw PdfError("страница слишком велика для отрисовки: " + std::to_string(size.width) + "×" +
                   std::to_string(size.height) + " пикселей");
  }
  if (pixmap == nullptr) throw PdfError("страницу не удалось отрисовать");
  return encode_png(holder.rows());
}

void PdfDocument::forget_decoded() const { fz_empty_store(impl_->ctx); }

}  // namespace docextract::intake
