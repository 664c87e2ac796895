#include "intake/picture_payload.h"

#include <exception>
#include <string_view>
#include <utility>

#include "intake/extension.h"
#include "intake/gif_frames.h"
#include "intake/intake_error.h"
#include "intake/raster_reader.h"
#include "intake/tiff_reader.h"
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

// libwebp and libtiff for their formats; MuPDF for the rest (a GIF cut to its first frame:
// MuPDF would draw every frame over the one before).
EncodedPicture convert_picture(std::string bytes, service::ImageFormat format) {
  switch (format) {
    case service::ImageFormat::kWebp:
      return convert_webp_picture(bytes);
    case service::ImageFormat::kTiff:
      return convert_tiff_picture(bytes);
    case service::ImageFormat::kGif:
      return convert_raster_picture(only_first_frame(std::move(bytes)));
    default:
      return convert_raster_picture(bytes);
  }
}

}  // namespace

service::DocumentPayload converted_picture_payload(const std::string& file_path,
                                                   service::ImageFormat format) {
  std::string bytes = sys::read_whole_file(file_path);
  service::DocumentPayload payload{"image", {}, final_component(file_path), "image/png"};
  try {
    EncodedPicture picture = convert_picture(std::move(bytes), format);
    payload.image.bytes = std::move(picture.bytes);
    payload.mime_type = std::move(picture.mime_type);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw conversion_failure(format, error.what());
  }
  return payload;
}

IntakeError conversion_failure(service::ImageFormat format, const std::string& cause) {
  return IntakeError("Не удалось преобразовать изображение " + std::string(format_name(format)) +
                     " в PNG: " + cause +
                     ". Сохраните документ в формате PNG или JPEG и отправьте его снова.");
}

}  // namespace docextract::intake
