// Stored pictures through MuPDF (see mupdf_context.h for how its failures are caught).
#include "intake/raster_reader.h"

#include <cstdint>
#include <stdexcept>

#include "intake/converted_picture.h"
#include "intake/image_limits.h"
#include "intake/mupdf_context.h"

namespace docextract::intake {
namespace {

// MuPDF's cache of decoded resources; a picture is decoded once.
constexpr size_t kPictureStoreBytes = size_t{16} * 1024 * 1024;

struct DeclaredSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool too_large() const { return width * height > kMaxImagePixels; }
};

// Decodes the picture unless it declares more pixels than allowed (`size` tells which). The
// caller drops the pixmap.
fz_pixmap* decode_picture(fz_context* ctx, const std::string& bytes, DeclaredSize* size,
                          CaughtError* error) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t length = bytes.size();
  fz_buffer* buffer = nullptr;
  fz_image* image = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_var(buffer);
  fz_var(image);
  fz_var(pixmap);
  fz_try(ctx) {
    buffer = fz_new_buffer_from_shared_data(ctx, data, length);
    image = fz_new_image_from_buffer(ctx, buffer);
    size->width = image->w;
    size->height = image->h;
    if (!size->too_large()) {
      pixmap = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    }
  }
  fz_always(ctx) {
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, buffer);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pixmap);
    pixmap = nullptr;
    remember(ctx, error);
  }
  return pixmap;
}

bool is_grey_or_rgb(fz_context* ctx, fz_pixmap* pixmap) {
  fz_colorspace* colourspace = fz_pixmap_colorspace(ctx, pixmap);
  return colourspace != nullptr && fz_pixmap_spots(ctx, pixmap) == 0 &&
         (fz_colorspace_is_gray(ctx, colourspace) || fz_colorspace_is_rgb(ctx, colourspace));
}

// A new pixmap of `pixmap` in RGB, its alpha kept; nullptr after a failure.
fz_pixmap* convert_to_rgb(fz_context* ctx, fz_pixmap* pixmap, CaughtError* error) {
  fz_pixmap* converted = nullptr;
  fz_var(converted);
  fz_try(ctx) {
    converted = fz_convert_pixmap(ctx, pixmap, fz_device_rgb(ctx), nullptr, nullptr,
                                  fz_default_color_params, 1);
  }
  fz_catch(ctx) { remember(ctx, error); }
  return converted;
}

// MuPDF keeps colour premultiplied by alpha; PNG stores it straight.
void unpremultiply(const PixelRows& pixels) {
  const size_t components = static_cast<size_t>(pixels.components);
  auto* samples = const_cast<unsigned char*>(pixels.samples);
  for (int y = 0; y < pixels.height; ++y) {
    unsigned char* pixel = samples + static_cast<size_t>(y) * pixels.stride;
    for (int x = 0; x < pixels.width; ++x, pixel += components) {
      const unsigned alpha = pixel[components - 1];
      if (alpha == 0 || alpha == 255) continue;
      for (size_t c = 0; c + 1 < components; ++c) {
        const unsigned straight = (pixel[c] * 255u + alpha / 2) / alpha;
        pixel[c] = static_cast<unsigned char>(straight > 255 ? 255 : straight);
      }
    }
  }
}

}  // namespace

EncodedPicture convert_raster_picture(const std::string& bytes) {
  const MupdfContext context(kPictureMemoryBudget, kPictureStoreBytes);
  fz_context* ctx = context.get();
  CaughtError error;
  DeclaredSize size;
  const PixmapHolder decoded(ctx, decode_picture(ctx, bytes, &size, &error));
  if (error.failed) throw std::runtime_error(context.cause(error));
  if (size.too_large()) {
    throw std::runtime_error("изображение слишком большое (" + std::to_string(size.width) + "×" +
                             std::to_string(size.height) + " пикселей, допускается не более " +
                             std::to_string(kMaxImagePixels / 1'000'000) + " млн)");
  }
  if (decoded.get() == nullptr) throw std::runtime_error("изображение не удалось прочитать");

  const bool needs_conversion = !is_grey_or_rgb(ctx, decoded.get());
  const PixmapHolder converted(
      ctx, needs_conversion ? convert_to_rgb(ctx, decoded.get(), &error) : nullptr);
  if (error.failed) throw std::runtime_error(context.cause(error));
  const PixmapHolder& pixmap = needs_conversion ? converted : decoded;
  const PixelRows rows = pixmap.rows();
  if (fz_pixmap_alpha(ctx, pixmap.get()) != 0) unpremultiply(rows);
  return encode_converted_picture(rows);
}

}  // namespace docextract::intake
