#include "extraction/gigachat_attachment.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "extraction/provider_image_formats.h"
#include "intake/accepted_formats.h"
#include "sys/file_io.h"
#include "text/random_id.h"

namespace docextract::extraction {
namespace {

constexpr std::string_view kLimits =
    "GigaChat принимает изображения JPEG, PNG, TIFF и BMP до 15 МБ; ";
constexpr std::string_view kPageFailure =
    "Не удалось подготовить изображение для отправки в GigaChat: ";

bool accepted_type(std::string_view mime_type) {
  const std::optional<service::ImageFormat> format = intake::image_format_of_type(mime_type);
  return format && image_formats_taken_by("gigachat").contains(*format);
}

std::string format_name(std::string_view mime_type) {
  if (mime_type == "image/gif") return "GIF";
  if (mime_type == "image/webp") return "WebP";
  return std::string(mime_type);
}

// Size of the picture, wherever it is held.
size_t picture_size(const service::ImageSource& image) {
  return image.path.empty() ? image.bytes.size() : sys::readable_file_size(image.path);
}

std::string megabytes(size_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  std::string text = buffer;
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

// A picture held in memory was made from the document (a rendered PDF page, a converted
// picture); a stored picture is a file.
bool is_rendered_page(const service::DocumentPayload& payload) {
  return payload.image.path.empty();
}

// Writes the page (a PNG, or a JPEG when `mime_type` says so) beside the stored document under
// a random name, readable by the owner only and held (like the stored document) while it
// exists. On success `page` owns the new file; otherwise returns the reason.
std::string write_rendered_page(const std::string& stored_path, std::string_view picture,
                                std::string_view mime_type, sys::HeldFile& page) {
  const char* extension = mime_type == "image/jpeg" ? ".jpg" : ".png";
  const std::filesystem::path path =
      std::filesystem::path(stored_path).parent_path() / (text::uuid4_hex() + extension);
  int error = page.create(path, 0600);
  if (error == 0) error = page.append(picture);
  if (error != 0) {
    page.remove();
    return sys::error_text(error);
  }
  return {};
}

// Why GigaChat cannot take the picture `image` of type `mime_type`, or "" when it can.
std::string picture_refusal(std::string_view mime_type, const service::ImageSource& image) {
  if (!accepted_type(mime_type)) {
    return std::string(kLimits) + "изображение в формате " + format_name(mime_type) +
           " передать нельзя. Сохраните документ в формате JPEG или PNG либо выберите другого "
           "провайдера.";
  }
  size_t size = 0;
  try {
    size = picture_size(image);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (size > kGigaChatMaxImageBytes) {
    return std::string(kLimits) + "это изображение занимает " + megabytes(size) +
           " МБ. Уменьшите его или выберите другого провайдера.";
  }
  return {};
}

}  // namespace

std::string check_gigachat_pictures(std::span<const service::PayloadPart> parts) {
  for (const service::PayloadPart& part : parts) {
    if (!part.is_picture()) continue;
    std::string refusal = picture_refusal(part.mime_type, part.image);
    if (!refusal.empty()) return refusal;
  }
  return {};
}

GigaChatAttachment prepare_gigachat_attachment(const std::string& stored_path,
                                               const service::DocumentPayload& payload) {
  GigaChatAttachment attachment;
  attachment.error = picture_refusal(payload.mime_type, payload.image);
  if (!attachment.error.empty()) return attachment;
  if (!is_rendered_page(payload)) {
    attachment.file_path = stored_path;
    return attachment;
  }
  std::string reason = write_rendered_page(stored_path, payload.image.bytes, payload.mime_type,
                                           attachment.rendered_page);
  if (!reason.empty()) {
    attachment.error = std::string(kPageFailure) + reason;
    return attachment;
  }
  attachment.file_path = attachment.rendered_page.path().string();
  return attachment;
}

}  // namespace docextract::extraction
