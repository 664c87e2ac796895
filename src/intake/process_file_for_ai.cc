// AIService::process_file_for_ai: the table of accepted extensions.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "intake/accepted_formats.h"
#include "intake/document_reader.h"
#include "intake/extension.h"
#include "intake/gif_frames.h"
#include "intake/intake_error.h"
#include "intake/page_reader.h"
#include "intake/text_loaders.h"
#include "intake/worker_pool.h"
#include "service/ai_service.h"
#include "service/server_busy.h"
#include "sys/file_io.h"
#include "sys/file_reader.h"

namespace docextract::service {
namespace {

// The bytes go out as they are: never inspected, converted or scaled, and read only while they
// are sent. A file that cannot be read fails here, before any model is asked.
DocumentPayload image_payload(const std::string& file_path, std::string_view mime_type) {
  (void)sys::readable_file_size(file_path);
  DocumentPayload payload{"image", {}, intake::final_component(file_path), std::string(mime_type)};
  payload.image.path = file_path;
  return payload;
}

// An animated GIF goes out as its first frame, converted: the models read one frame only, and
// some refuse animated pictures. Only the blocks' length bytes are read here (gif_frames.h).
bool is_animated_gif(const std::string& file_path, ImageFormat format) {
  return format == ImageFormat::kGif && intake::gif_frames(sys::FileReader(file_path)).animated;
}

DocumentPayload read_payload(const AIService& service, const std::string& file_path,
                             ImageFormats sent_as_is, int most_pictures) {
  const std::string extension = intake::file_extension_lower(file_path);
  // With a number of pages, a PDF or a TIFF is read page by page (an animated GIF stays its
  // first frame).
  if (service.max_pages > 0 && intake::is_paged_extension(extension)) {
    (void)sys::readable_file_size(file_path);
    return intake::document_workers().read_pages(
        file_path, extension,
        {.pages = service.max_pages,
         .most_pictures = static_cast<size_t>(std::max(most_pictures, 1))},
        service.client, service.cancel);
  }
  if (const intake::ImageType* image = intake::find_image_type(extension)) {
    if (sent_as_is.contains(image->format) && !is_animated_gif(file_path, image->format)) {
      return image_payload(file_path, image->mime_type);
    }
    // A picture the provider does not take is decoded and converted to PNG in a document
    // worker; a file that cannot be read fails here as above.
    (void)sys::readable_file_size(file_path);
    return intake::document_workers().read(file_path, extension, service.client, service.cancel);
  }
  // Plain text is only decoded (UTF-8 checked, or ICU's table converters), in time and memory
  // linear in its size: a small file is decoded here, without a worker's round trip. A larger
  // one goes to a worker like every other kind, whose memory limit bounds the decoded copies.
  if (extension == ".txt") {
    if (std::optional<std::string> bytes =
            sys::read_file_within(file_path, intake::kTextDecodedHereBytes)) {
      DocumentPayload payload{"text", intake::decode_txt_bytes(std::move(*bytes)),
                              intake::final_component(file_path), "text/plain"};
      intake::cut_text_for_prompt(payload);
      return payload;
    }
  }
  // Every other accepted kind has its content parsed: in a document worker, never here.
  if (intake::is_parsed_extension(extension)) {
    return intake::document_workers().read(file_path, extension, service.client, service.cancel);
  }
  throw intake::IntakeError("Неподдерживаемый формат файла: " + extension);
}

}  // namespace

DocumentPayload AIService::process_file_for_ai(const std::string& file_path,
                                               ImageFormats sent_as_is, int most_pictures) const {
  if (events == nullptr || !events->document_read) {
    return read_payload(*this, file_path, sent_as_is, most_pictures);
  }
  const std::string_view format = intake::format_name(intake::file_extension_lower(file_path));
  try {
    DocumentPayload payload = read_payload(*this, file_path, sent_as_is, most_pictures);
    events->document_read(format, kOutcomeOk);
    return payload;
  } catch (const ServerBusy&) {
    events->document_read(format, kOutcomeBusy);
    throw;
  } catch (...) {
    events->document_read(format, cancel.stop_requested() ? kOutcomeCancelled : kOutcomeFailed);
    throw;
  }
}

}  // namespace docextract::service
