#include "intake/png_writer.h"

#include <spng.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace docextract::intake {
namespace {

constexpr int kCompressionLevel = 1;

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

void check(int error) {
  if (error != 0) throw std::runtime_error(std::string("PNG: ") + spng_strerror(error));
}

// Appends what the encoder writes to the output text: the file is built once, in place.
int append_to(spng_ctx*, void* user, void* bytes, size_t length) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), length);
  return 0;
}

bool has_colour(int components) { return components >= 3; }
bool has_alpha(int components) { return components % 2 == 0; }

// True when every pixel has equal red, green and blue (always, for a grey image).
bool all_grey(const PixelRows& pixels) {
  if (!has_colour(pixels.components)) return true;
  const size_t step = static_cast<size_t>(pixels.components);
  for (int y = 0; y < pixels.height; ++y) {
    const unsigned char* row = pixels.samples + static_cast<size_t>(y) * pixels.stride;
    for (int x = 0; x < pixels.width; ++x, row += step) {
      if (row[0] != row[1] || row[1] != row[2]) return false;
    }
  }
  return true;
}

uint8_t colour_type(bool grey, bool alpha) {
  if (grey) return alpha ? SPNG_COLOR_TYPE_GRAYSCALE_ALPHA : SPNG_COLOR_TYPE_GRAYSCALE;
  return alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
}

}  // namespace

std::string encode_png(const PixelRows& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0 || pixels.components < 1 || pixels.components > 4) {
    throw std::runtime_error("PNG: неверный размер изображения");
  }
  const bool grey = all_grey(pixels);
  const bool alpha = has_alpha(pixels.components);
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw std::bad_alloc();

  std::string png;
  check(spng_set_png_stream(ctx.get(), append_to, &png));
  check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel));
  check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING));
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(pixels.width);
  header.height = static_cast<uint32_t>(pixels.height);
  header.bit_depth = 8;
  header.color_type = colour_type(grey, alpha);
  check(spng_set_ihdr(ctx.get(), &header));
  check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                          SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));

  // Rows go to the encoder one at a time; a grey colour image is narrowed a row at a time to
  // its first sample (and its alpha).
  const size_t width = static_cast<size_t>(pixels.width);
  const size_t components = static_cast<size_t>(pixels.components);
  const size_t kept = alpha ? 2 : 1;
  std::vector<unsigned char> grey_row(grey && has_colour(pixels.components) ? width * kept : 0);
  for (int y = 0; y < pixels.height; ++y) {
    const unsigned char* row = pixels.samples + static_cast<size_t>(y) * pixels.stride;
    int status = 0;
    if (!grey_row.empty()) {
      for (size_t x = 0; x < width; ++x) {
        grey_row[x * kept] = row[x * components];
        if (alpha) grey_row[x * kept + 1] = row[x * components + 3];
      }
      status = spng_encode_row(ctx.get(), grey_row.data(), grey_row.size());
    } else {
      status = spng_encode_row(ctx.get(), row, width * components);
    }
    // The last row ends the image: the encoder answers "end of image" for it.
    if (status != 0 && !(status == SPNG_EOI && y == pixels.height - 1)) check(status);
  }
  return png;
}

}  // namespace docextract::intake
