#include "intake/webp_reader.h"

#include <webp/decode.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "intake/converted_picture.h"
#include "intake/image_limits.h"

namespace docextract::intake {

EncodedPicture convert_webp_picture(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    throw std::runtime_error("файл не является изображением WebP или повреждён");
  }
  if (features.has_animation) {
    throw std::runtime_error("анимированные изображения WebP не поддерживаются");
  }
  const std::int64_t width = features.width;
  const std::int64_t height = features.height;
  if (width * height > kMaxImagePixels) {
    throw std::runtime_error("изображение слишком большое (" + std::to_string(width) + "×" +
                             std::to_string(height) + " пикселей, допускается не более " +
                             std::to_string(kMaxImagePixels / 1'000'000) + " млн)");
  }
  const int components = features.has_alpha ? 4 : 3;
  const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(components);
  const size_t size = stride * static_cast<size_t>(height);
  if (size > kPictureMemoryBudget) {
    throw std::runtime_error("изображение требует слишком много памяти (больше " +
                             std::to_string(kPictureMemoryBudget / (1024 * 1024)) + " МБ)");
  }
  std::vector<uint8_t> pixels(size);
  // The decoder's own status tells a picture too large to unpack from a damaged one.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw std::runtime_error("библиотека WebP не готова");
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status == VP8_STATUS_OUT_OF_MEMORY) {
    throw std::runtime_error("изображение WebP слишком большое: для распаковки не хватило памяти");
  }
  if (status != VP8_STATUS_OK) throw std::runtime_error("изображение WebP повреждено");
  return encode_converted_picture(
      {pixels.data(), static_cast<int>(width), static_cast<int>(height), stride, components});
}

}  // namespace docextract::intake
