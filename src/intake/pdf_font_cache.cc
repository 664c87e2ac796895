#include "intake/pdf_font_cache.h"

#include <cstring>
#include <string_view>

#include "intake/pdf_font_cache_impl.h"
#include "intake/pdf_reader.h"

namespace docextract::intake {
namespace {

// A font's description, written so that two different sets of objects never give the same
// bytes: every value starts with its type, every text and every list with its length. Objects
// that other objects refer to are written where they are referred to, so the numbers a
// document gives its objects play no part. Written here because MuPDF compares objects only
// within one document, by their numbers.
//
// Runs inside the caller's fz_try: holds no C++ objects, and fails by MuPDF's longjmp.
struct Description {
  fz_buffer* out;
  std::string_view file;  // the document's bytes, when its objects may be taken from them
  pdf_document* document = nullptr;
  int objects = 0;
};

void put_byte(fz_context* ctx, Description* d, char byte) {
  fz_append_byte(ctx, d->out, static_cast<unsigned char>(byte));
}

void put_number(fz_context* ctx, Description* d, std::uint64_t number) {
  fz_append_data(ctx, d->out, &number, sizeof number);
}

void put_text(fz_context* ctx, Description* d, const char* text, size_t size) {
  put_number(ctx, d, size);
  fz_append_data(ctx, d->out, text, size);
}

size_t written(fz_context* ctx, const Description* d) {
  return fz_buffer_storage(ctx, d->out, nullptr);
}

// The stored bytes of the stream `reference` (before its filters are undone), after their
// count. False when they would make the description too large.
bool describe_stream_bytes(fz_context* ctx, pdf_obj* reference, Description* d) {
  const size_t count_at = written(ctx, d);
  put_number(ctx, d, 0);  // filled in below
  fz_stream* stream = pdf_open_raw_stream(ctx, reference);
  bool fits = true;
  fz_var(fits);
  fz_try(ctx) {
    unsigned char chunk[16384];
    for (size_t got = fz_read(ctx, stream, chunk, sizeof chunk); got > 0;
         got = fz_read(ctx, stream, chunk, sizeof chunk)) {
      if (written(ctx, d) + got > kMaxFontDescriptionBytes) {
        fits = false;
        break;
      }
      fz_append_data(ctx, d->out, chunk, got);
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  if (!fits) return false;
  unsigned char* data = nullptr;
  const size_t end = fz_buffer_storage(ctx, d->out, &data);
  const std::uint64_t count = end - count_at - sizeof(std::uint64_t);
  std::memcpy(data + count_at, &count, sizeof count);
  return true;
}

bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// True when `text` holds only numbers, PDF white space and balanced brackets: a number or an
// array of numbers (a font's widths), which MuPDF parses the same way wherever it stands.
bool only_numbers(std::string_view text) {
  int depth = 0;
  bool any = false;
  for (const char c : text) {
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth < 0) return false;
    } else if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+') {
      any = true;
    } else if (!is_pdf_space(c)) {
      return false;
    }
  }
  return depth == 0 && (any || text.find('[') != std::string_view::npos);
}

// Reads the digits at `at` of `text`, moving `at` past them; -1 when there are none.
long long read_number(std::string_view text, size_t& at) {
  long long value = -1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && value < (1LL << 40); ++at) {
    value = (value < 0 ? 0 : value * 10) + (text[at] - '0');
  }
  return value;
}

// The text of the indirect object `reference` as it stands in the file, between "obj" and
// "endobj", when it is a number or an array of numbers stored there. Describing it by these
// bytes spares parsing a width array of thousands of numbers, most of the cost of finding a
// kept font; equal bytes of this kind parse to equal values. Empty when the object is not of
// that kind or not where the cross-reference table says, or the document was repaired.
std::string_view stored_number_object(fz_context* ctx, pdf_obj* reference, const Description* d) {
  if (d->file.empty() || d->document == nullptr || pdf_was_repaired(ctx, d->document)) return {};
  const pdf_xref_entry* entry = pdf_get_xref_entry(ctx, d->document, pdf_to_num(ctx, reference));
  if (entry == nullptr || entry->type != 'n' || entry->stm_buf != nullptr || entry->ofs <= 0 ||
      static_cast<std::uint64_t>(entry->ofs) >= d->file.size()) {
    return {};
  }
  const std::string_view rest = d->file.substr(static_cast<size_t>(entry->ofs));
  size_t at = 0;
  if (read_number(rest, at) != pdf_to_num(ctx, reference)) return {};
  while (at < rest.size() && is_pdf_space(rest[at])) ++at;
  if (read_number(rest, at) != pdf_to_gen(ctx, reference)) return {};
  while (at < rest.size() && is_pdf_space(rest[at])) ++at;
  if (rest.substr(at, 3) != "obj") return {};
  const std::string_view window = rest.substr(at + 3, kMaxFontDescriptionBytes);
  const size_t end = window.find("endobj");
  if (end == std::string_view::npos || !only_numbers(window.substr(0, end))) return {};
  return window.substr(0, end);
}

// False when `object` is too large, too deep or of a kind not described.
bool describe(fz_context* ctx, pdf_obj* object, Description* d, int depth) {
  if (depth > kMaxFontDescriptionDepth || written(ctx, d) > kMaxFontDescriptionBytes) return false;
  pdf_obj* reference = nullptr;
  if (pdf_is_indirect(ctx, object)) {
    if (++d->objects > kMaxFontDescriptionObjects) return false;
    if (const std::string_view stored = stored_number_object(ctx, object, d); !stored.empty()) {
      put_byte(ctx, d, 'w');
      put_text(ctx, d, stored.data(), stored.size());
      return true;
    }
    reference = object;
    object = pdf_resolve_indirect_chain(ctx, object);
  }
  if (pdf_is_dict(ctx, object)) {
    const bool stream = reference != nullptr && pdf_is_stream(ctx, reference);
    put_byte(ctx, d, stream ? 'S' : 'd');
    const int count = pdf_dict_len(ctx, object);
    put_number(ctx, d, static_cast<std::uint64_t>(count));
    for (int i = 0; i < count; ++i) {
      const char* key = pdf_to_name(ctx, pdf_dict_get_key(ctx, object, i));
      put_text(ctx, d, key, std::strlen(key));
      if (!describe(ctx, pdf_dict_get_val(ctx, object, i), d, depth + 1)) return false;
    }
    return !stream || describe_stream_bytes(ctx, reference, d);
  }
  if (pdf_is_array(ctx, object)) {
    if (++d->objects > kMaxFontDescriptionObjects) return false;
    const int count = pdf_array_len(ctx, object);
    put_byte(ctx, d, 'a');
    put_number(ctx, d, static_cast<std::uint64_t>(count));
    for (int i = 0; i < count; ++i) {
      if (!describe(ctx, pdf_array_get(ctx, object, i), d, depth + 1)) return false;
    }
    return true;
  }
  if (pdf_is_name(ctx, object)) {
    const char* name = pdf_to_name(ctx, object);
    put_byte(ctx, d, 'n');
    put_text(ctx, d, name, std::strlen(name));
  } else if (pdf_is_int(ctx, object)) {
    put_byte(ctx, d, 'i');
    put_number(ctx, d, static_cast<std::uint64_t>(pdf_to_int64(ctx, object)));
  } else if (pdf_is_real(ctx, object)) {
    const float real = pdf_to_real(ctx, object);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &real, sizeof bits);
    put_byte(ctx, d, 'r');
    put_number(ctx, d, bits);
  } else if (pdf_is_string(ctx, object)) {
    put_byte(ctx, d, 's');
    put_text(ctx, d, pdf_to_str_buf(ctx, object), pdf_to_str_len(ctx, object));
  } else if (pdf_is_bool(ctx, object)) {
    put_byte(ctx, d, pdf_to_bool(ctx, object) ? 't' : 'f');
  } else if (pdf_is_null(ctx, object)) {
    put_byte(ctx, d, 'z');
  } else {
    return false;
  }
  return true;
}

bool same_bytes(fz_context* ctx, fz_buffer* a, fz_buffer* b) {
  unsigned char* a_data = nullptr;
  unsigned char* b_data = nullptr;
  const size_t a_size = fz_buffer_storage(ctx, a, &a_data);
  const size_t b_size = fz_buffer_storage(ctx, b, &b_data);
  return a_size == b_size && (a_size == 0 || std::memcmp(a_data, b_data, a_size) == 0);
}

}  // namespace

PdfFontCache::Impl::Impl() : context(kPdfMemoryBudget, kPdfStoreBytes) {
  entries.reserve(kFontCacheEntries + 1);
  fz_context* ctx = context.get();
  fz_try(ctx) { scratch = fz_new_buffer(ctx, 64 * 1024); }
  fz_catch(ctx) { scratch = nullptr; }
}

PdfFontCache::Impl::~Impl() {
  while (!entries.empty()) drop_entry(entries.size() - 1);
  fz_drop_buffer(context.get(), scratch);
}

void PdfFontCache::Impl::prepare(fz_context* ctx, pdf_document* document, std::string_view file,
                                 const std::vector<FontUse>& fonts) {
  // The stored bytes of an encrypted document's streams are not what they decode to.
  if (scratch == nullptr || document->crypt != nullptr) return;
  for (const FontUse& use : fonts) prepare_one(ctx, document, file, use);
}

void PdfFontCache::Impl::prepare_one(fz_context* ctx, pdf_document* document, std::string_view file,
                                     const FontUse& use) {
  pdf_font_desc* loaded = nullptr;
  fz_var(loaded);
  fz_try(ctx) {
    pdf_obj* font = use.font;
    // MuPDF keeps what it reads under the font's object, so only fonts that are objects of
    // their own are looked for and kept.
    if (!pdf_is_indirect(ctx, font) || !pdf_is_dict(ctx, font) ||
        pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3))) {
      break;
    }
    if (font_drop != nullptr) {
      if (void* read = pdf_find_item(ctx, font_drop, font)) {  // an earlier page read it
        pdf_drop_font(ctx, static_cast<pdf_font_desc*>(read));
        break;
      }
    }
    fz_clear_buffer(ctx, scratch);
    Description description{scratch, file, document};
    if (!describe(ctx, font, &description, 0)) break;
    if (Entry* entry = find(ctx, scratch)) {
      pdf_store_item(ctx, font, entry->font, entry->font->size);
      entry->last_use = ++clock;
      ++reused;
      break;
    }
    loaded = pdf_load_font(ctx, document, use.resources, font);
    font_drop = loaded->storable.drop;
    keep(ctx, scratch, loaded);
  }
  fz_always(ctx) { pdf_drop_font(ctx, loaded); }
  fz_catch(ctx) {
    // Left to MuPDF, which reads the font again while reading the page and reports there.
  }
}

PdfFontCache::Impl::Entry* PdfFontCache::Impl::find(fz_context* ctx, fz_buffer* description) {
  for (Entry& entry : entries) {
    if (same_bytes(ctx, entry.description, description)) return &entry;
  }
  return nullptr;
}

void PdfFontCache::Impl::keep(fz_context* ctx, fz_buffer* description, pdf_font_desc* font) {
  unsigned char* data = nullptr;
  const size_t size = fz_buffer_storage(ctx, description, &data);
  const size_t bytes = size + font->size;
  if (bytes > kFontCacheBytes) return;
  fz_buffer* copy = fz_new_buffer_from_copied_data(ctx, data, size);
  // Within the reserved capacity: no allocation, nothing thrown.
  entries.push_back({copy, pdf_keep_font(ctx, font), bytes, ++clock});
  held_bytes += bytes;
  while (entries.size() > kFontCacheEntries || held_bytes > kFontCacheBytes) {
    size_t oldest = 0;
    for (size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].last_use < entries[oldest].last_use) oldest = i;
    }
    drop_entry(oldest);
  }
}

void PdfFontCache::Impl::drop_entry(size_t index) {
  fz_context* ctx = context.get();
  fz_drop_buffer(ctx, entries[index].description);
  pdf_drop_font(ctx, entries[index].font);
  held_bytes -= entries[index].bytes;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
}

PdfFontCache::PdfFontCache() : impl_(std::make_unique<Impl>()) {}
PdfFontCache::~PdfFontCache() = default;

size_t PdfFontCache::fonts() const { return impl_->entries.size(); }
size_t PdfFontCache::bytes() const { return impl_->held_bytes; }
size_t PdfFontCache::reuses() const { return impl_->reused; }

}  // namespace docextract::intake
