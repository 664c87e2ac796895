// py_preview_document: the picture of a document the page cannot draw itself (a PDF, a TIFF)
// made by the program, so that the preview does not depend on the browser's PDF viewer. It is
// what the model receives: the first page of a scan rendered by MuPDF, a TIFF converted to PNG,
// or the text of a PDF that has one.
#include <string>

#include "app/bridge.h"
#include "app/bridge_arguments.h"
#include "app/bridge_failure.h"
#include "app/stored_upload.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "service/ai_service.h"
#include "service/failure_record.h"
#include "service/image_formats.h"
#include "text/base64.h"
#include "text/random_id.h"

namespace docextract::app {

Json py_preview_document(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    try {
      const std::string& file_name = text_argument(args, "file_name");
      const StoredUpload upload(
          context.paths.upload_dir / (text::uuid4_hex() + intake::file_extension(file_name)),
          text::base64_decode(text_argument(args, "base64_data")));
      // Reading needs no provider: the settings play no part.
      const service::AIService reader(Json::object());
      // Pictures the browser draws are sent as they are; the others come back as PNG.
      const service::ImageFormats drawable{service::ImageFormat::kJpeg, service::ImageFormat::kPng,
                                           service::ImageFormat::kGif, service::ImageFormat::kBmp,
                                           service::ImageFormat::kWebp};
      const service::DocumentPayload payload =
          reader.process_file_for_ai(upload.path().string(), drawable);
      if (payload.type == "text") {
        return Json{{"success", true}, {"type", "text"}, {"text", payload.data}};
      }
      if (payload.image.bytes.empty()) {
        return service::failure_record("Предпросмотр этого файла недоступен");
      }
      return Json{{"success", true},
                  {"type", "image"},
                  {"mime_type", payload.mime_type},
                  {"data", text::base64_encode(payload.image.bytes)}};
    } catch (const intake::IntakeError& error) {
      return failure_with_kind(error.what(), service::FailureKind::document);
    }
  });
}

}  // namespace docextract::app
