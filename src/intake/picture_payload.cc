#include "intake/picture_payload.h"

#include <exception>
#include <string_view>

#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/raster_reader.h"
#include "intake/webp_reader.h"
#include "sys/file_io.h"

namespace docextract::intake {
namespace {

std::string_view format_name(service::ImageFormat format) {
  switch (format) {
    case service::ImageFormat::kJpeg:
      return "JPEG";
    case service::ImageFormat::kPng:
      return "PNG";
    case service::ImageFormat::kGif:
      return "GIF";
    case service::ImageFormat::kBmp:
      return "BMP";
    case service::ImageFormat::kWebp:
      return "WebP";
    case service::ImageFormat::kTiff:
      return "TIFF";
  }
  return "";
}

}  // namespace

service::DocumentPayload converted_picture_payload(const std::string& file_path,
                                                   service::ImageFormat format) {
  const std::string bytes = sys::read_whole_file(file_path);
  service::DocumentPayload payload{"image", {}, final_component(file_path), "image/png"};
  try {
    payload.image.bytes = format == service::ImageFormat::kWebp ? webp_picture_to_png(bytes)
                                                                : raster_picture_to_png(bytes);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw IntakeError("Не удалось преобразовать изображение " + std::string(format_name(format)) +
                      " в PNG: " + error.what() +
                      ". Сохраните документ в формате PNG или JPEG и отправьте его снова.");
  }
  return payload;
}

}  // namespace docextract::intake
