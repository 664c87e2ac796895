#include "extraction/pipeline.h"

#include <optional>
#include <utility>

#include "extraction/gigachat_attachment.h"
#include "extraction/normalizers.h"
#include "extraction/provider_image_formats.h"
#include "text/unicode.h"

namespace docextract::extraction {
namespace {

constexpr std::string_view kDocumentTextHeading = "\n\nТекст документа:\n";
// Characters of a reply without JSON data kept for the window to show.
constexpr size_t kUnreadReplyShown = 2000;
// Characters of a document's text kept for the window's preview.
constexpr size_t kDocumentTextShown = 4000;

service::ChatResult send_image(const service::AIService& service, const std::string& file_path,
                               const std::string& prompt, const service::DocumentPayload& payload) {
  if (service.provider != "gigachat") {
    return service.chat(prompt, &payload.image, payload.mime_type);
  }
  // Holds the temporary copy of a rendered page until the reply is in.
  GigaChatAttachment attachment = prepare_gigachat_attachment(file_path, payload);
  if (!attachment.error.empty()) return service::ChatResult::fail(attachment.error);
  return service.chat(prompt, &payload.image, payload.mime_type, attachment.file_path);
}

// The document's text is let go as it goes into the message: the call holds it once.
service::ChatResult send_text(const service::AIService& service, const std::string& prompt,
                              std::string document_text) {
  std::string message = prompt;
  message += kDocumentTextHeading;
  message += text::cut_code_points(document_text, kMaxDocumentChars);
  std::string().swap(document_text);
  return service.chat(message);
}

}  // namespace

service::ExtractionResult run_pipeline(const service::AIService& service,
                                       const std::string& file_path, const std::string& prompt,
                                       Normaliser normalise) {
  // Pictures in a format the provider refuses are converted to PNG on the way.
  service::DocumentPayload payload =
      service.process_file_for_ai(file_path, image_formats_taken_by(service.provider));
  std::string shown_text;
  if (payload.type == "text") shown_text = text::cut_code_points(payload.data, kDocumentTextShown);
  service::ChatResult reply = payload.type == "image"
                                  ? send_image(service, file_path, prompt, payload)
                                  : send_text(service, prompt, std::move(payload.data));
  if (!reply.success) return service::ExtractionResult::from_failure(reply);

  std::optional<Json> value = service::AIService::_extract_json(reply.response.value_or(""));
  Json data = value && !is_empty_value(*value) ? std::move(*value) : Json::object();
  if (data.is_object() && normalise != nullptr) normalise(data);
  service::ExtractionResult result{true, std::move(data), std::move(payload.file_name), {}};
  result.warning = std::move(reply.warning);
  result.document_text = std::move(shown_text);
  if (result.data.empty() && reply.response) {
    result.unread_reply = text::cut_code_points(*reply.response, kUnreadReplyShown);
  }
  return result;
}

}  // namespace docextract::extraction
