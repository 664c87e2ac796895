#include "extraction/pipeline.h"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "extraction/document_types.h"
#include "extraction/gigachat_attachment.h"
#include "extraction/provider_image_formats.h"
#include "extraction/reask.h"
#include "service/settings.h"
#include "text/unicode.h"

namespace docextract::extraction {
namespace {

constexpr std::string_view kDocumentTextHeading = "\n\nТекст документа:\n";
// Characters of a reply without JSON data kept for the window to show.
constexpr size_t kUnreadReplyShown = 2000;
// Characters of a document's text kept for the window's preview.
constexpr size_t kDocumentTextShown = 4000;

// What the model is asked beyond the prompt: with the setting "structured_output" on, an answer
// that fits the type's schema, in the provider's own form.
service::ChatOptions answer_options(const service::AIService& service, const DocumentType& type) {
  service::ChatOptions options;
  if (service::setting_is_on(service.settings, "structured_output")) {
    options.schema = &answer_schema(type);
    options.schema_name = std::string(type.key);
  }
  return options;
}

service::ChatResult send_image(const service::AIService& service, const std::string& file_path,
                               const std::string& prompt, const service::DocumentPayload& payload,
                               const service::ChatOptions& options) {
  if (service.provider != "gigachat") {
    return service.chat(prompt, &payload.image, payload.mime_type, {}, {}, options);
  }
  // Holds the temporary copy of a rendered page until the reply is in.
  GigaChatAttachment attachment = prepare_gigachat_attachment(file_path, payload);
  if (!attachment.error.empty()) return service::ChatResult::fail(attachment.error);
  return service.chat(prompt, &payload.image, payload.mime_type, attachment.file_path, {}, options);
}

// A document read page by page with pictures: its parts in page order, the pictures held once.
service::ChatResult send_pages(const service::AIService& service, const std::string& prompt,
                               const service::DocumentPayload& payload,
                               const service::ChatOptions& options) {
  if (service.provider == "gigachat") {
    const std::string refusal = check_gigachat_pictures(payload.parts);
    if (!refusal.empty()) return service::ChatResult::fail(refusal);
  }
  return service.chat(prompt, nullptr, {}, {}, payload.parts, options);
}

// The Russian notice of the pages a reading left out of those it was to read ("" when none).
std::string page_notice(const service::PageReading& pages, std::string_view provider) {
  const std::string of = " из " + std::to_string(pages.wanted);
  const std::string range = pages.read == 1
                                ? "прочитана страница 1" + of
                                : "прочитаны страницы 1–" + std::to_string(pages.read) + of;
  switch (pages.stop) {
    case service::PageStop::kNone:
      return "";
    case service::PageStop::kText:
      return "Модель получает не больше " + std::to_string(kMaxDocumentChars) +
             " знаков текста документа: текст обрезан на странице " + std::to_string(pages.read) +
             of + ".";
    case service::PageStop::kPictureCount:
      return std::string(provider_title(provider)) + " принимает не больше " +
             std::to_string(pages.most_pictures) + " изображений в одном запросе: " + range + ".";
    case service::PageStop::kPictureBytes:
      return "Изображения страниц заняли бы больше " +
             std::to_string(service::kMaxPagePictureBytes / (1024 * 1024)) +
             " МБ в одном запросе к модели: " + range + ".";
  }
  return "";
}

// The texts of a payload read page by page with pictures, as the window shows them.
std::string parts_text(const std::vector<service::PayloadPart>& parts) {
  std::string text;
  for (const service::PayloadPart& part : parts) {
    if (part.is_picture()) continue;
    if (!text.empty()) text += '\n';
    text += part.text;
    // A character takes at most 4 bytes: past this, more than is shown is collected.
    if (text.size() > 4 * kDocumentTextShown) break;
  }
  return text::cut_code_points(text, kDocumentTextShown);
}

// The message of a document read as text: the prompt, then the text, which is let go as it
// goes in (the calls hold it once).
std::string text_message(const std::string& prompt, std::string document_text) {
  std::string message = prompt;
  message += kDocumentTextHeading;
  message += text::cut_code_points(document_text, kMaxDocumentChars);
  std::string().swap(document_text);
  return message;
}

}  // namespace

service::ExtractionResult run_pipeline(const service::AIService& service,
                                       const std::string& file_path, std::string_view type_key,
                                       Normaliser normalise) {
  const DocumentType* type = find_document_type(type_key);
  if (type == nullptr) throw std::logic_error("unknown document type " + std::string(type_key));
  const std::string& prompt = type->prompt();
  // Pictures in a format the provider refuses are converted to PNG on the way.
  service::DocumentPayload payload = service.process_file_for_ai(
      file_path, image_formats_taken_by(service.provider), pictures_taken_by(service.provider));
  std::string shown_text;
  if (payload.type == "text") shown_text = text::cut_code_points(payload.data, kDocumentTextShown);
  if (!payload.parts.empty()) shown_text = parts_text(payload.parts);
  const bool as_text = payload.parts.empty() && payload.type != "image";
  const std::string message = as_text ? text_message(prompt, std::move(payload.data)) : "";
  // Asks about the document: once, or again with the exchange so far.
  const Ask ask = [&](const service::ChatOptions& options) {
    if (!payload.parts.empty()) return send_pages(service, prompt, payload, options);
    if (!as_text) return send_image(service, file_path, prompt, payload, options);
    return service.chat(message, nullptr, {}, {}, {}, options);
  };
  const service::ChatOptions options = answer_options(service, *type);
  service::ChatResult reply = ask(options);
  if (!reply.success) return service::ExtractionResult::from_failure(reply);
  Answer answer = read_answer(std::move(reply.response), normalise);
  std::string warning = std::move(reply.warning);
  std::optional<std::vector<std::string>> reread;
  if (service::setting_is_on(service.settings, "reask")) {
    Reasked again = ask_again({service, *type, ask, options, normalise}, std::move(answer));
    answer = std::move(again.kept);
    reread = std::move(again.reread);
    append_warning(warning, again.warning);
  }

  service::ExtractionResult result{true, std::move(answer.data), std::move(payload.file_name), {}};
  result.warning = std::move(warning);
  result.document_text = std::move(shown_text);
  result.pages = payload.pages;
  result.page_notice = page_notice(payload.pages, service.provider);
  result.reread = std::move(reread);
  if (result.data.empty() && answer.reply) {
    result.unread_reply = text::cut_code_points(*answer.reply, kUnreadReplyShown);
  }
  return result;
}

}  // namespace docextract::extraction
