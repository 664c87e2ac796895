// AIService: the program's one service class. A fresh instance is built from freshly loaded
// settings for every extraction and is never shared between threads.
//
// The class is declared here once; its operations are defined in the module they belong to:
//   src/intake      process_file_for_ai, load_txt, load_docx, load_html
//   src/llm         construction, chat and the provider adapters
//   src/extraction  the pipeline, _extract_json, the prompts and the extract_<type> recipes
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "service/chat_options.h"
#include "service/chat_result.h"
#include "service/document_payload.h"
#include "service/extraction_result.h"
#include "service/gigachat_options.h"
#include "service/image_formats.h"
#include "service/service_events.h"
#include "service/settings.h"
#include "text/json.h"

namespace docextract::service {

// How long one request may take from the moment its service is built (its document read and
// its model asked, every attempt and pause included). A proxy in front of the program must wait
// longer than this (deploy/nginx.conf: proxy_read_timeout), or it gives up and sends the
// document to another instance while this one is still working on it. A llama server's own
// "timeout" setting, when longer, takes its place: that server is asked once.
inline constexpr std::chrono::seconds kRequestDeadline{540};

class AIService {
 public:
  // Settles provider, key, model and endpoint from the settings map (fallbacks only for
  // missing keys; present values are used as stored).
  explicit AIService(SettingsMap settings);

  const SettingsMap settings;
  const std::string provider;
  const std::string api_key;
  const std::string model;
  const std::string endpoint;
  // Addresses of the GigaChat service; replaced only by tests.
  GigaChatOptions gigachat_options;
  // Set by a front end whose caller can go away (an HTTP client that disconnects): once a stop
  // is requested, a model call under way is abandoned and no new one is begun.
  std::stop_token cancel;
  // Who asked (an HTTP client's address; "" for the window): each client gets a fair share of
  // the document workers.
  std::string client;
  // When the request must be answered (kRequestDeadline after construction); replaced only by
  // tests.
  std::chrono::steady_clock::time_point deadline;
  // Told of every model call and every document read (the service's metrics); null: nobody
  // is. Set by the front end, which keeps it alive while the service works.
  const ServiceEvents* events = nullptr;
  // How many pages of a PDF or a TIFF are read (service/page_reading.h): the setting
  // "max_pages", which a request may replace; 0 for the first pages, as always.
  int max_pages = 0;

  // --- Intake (src/intake). These raise IntakeError with a Russian message, or
  // std::runtime_error for a file that cannot be read.
  // A picture whose format is in `sent_as_is` is sent as it is stored; any other is converted
  // to PNG (its first page or frame, every pixel kept). With `max_pages`, a PDF or a TIFF is
  // read page by page, with at most `most_pictures` pictures of pages (the provider's limit).
  DocumentPayload process_file_for_ai(const std::string& file_path,
                                      ImageFormats sent_as_is = ImageFormats::all(),
                                      int most_pictures = kMaxPages) const;
  std::string load_txt(const std::string& file_path) const;
  std::string load_docx(const std::string& file_path) const;
  std::string load_html(const std::string& file_path) const;

  // --- Model gateway (src/llm). Never throw: every failure is a failure record.
  // `image` (optional) is the picture sent beside the prompt, of type `mime_type`; GigaChat
  // takes its picture as the file at `file_path` instead. `parts` (a document read page by
  // page, DocumentPayload::parts) go with the prompt in their order instead of one picture.
  // `options` may ask for an answer fitting a schema and carry the exchange so far.
  ChatResult chat(const std::string& prompt, const ImageSource* image = nullptr,
                  const std::string& mime_type = {},
                  const std::optional<std::string>& file_path = {},
                  std::span<const PayloadPart> parts = {}, const ChatOptions& options = {}) const;
  ChatResult _chat_openai(const std::string& prompt, const ImageSource* image,
                          const std::string& mime_type, std::span<const PayloadPart> parts = {},
                          const ChatOptions& options = {}) const;
  ChatResult _chat_lmstudio(const std::string& prompt, const ImageSource* image,
                            const std::string& mime_type, std::span<const PayloadPart> parts = {},
                            const ChatOptions& options = {}) const;
  ChatResult _chat_llama(const std::string& prompt, const ImageSource* image,
                         const std::string& mime_type, std::span<const PayloadPart> parts = {},
                         const ChatOptions& options = {}) const;
  ChatResult _chat_gigachat(const std::string& prompt,
                            const std::optional<std::string>& file_path = {},
                            std::span<const PayloadPart> parts = {},
                            const ChatOptions& options = {}) const;

  // --- Extraction (src/extraction). Intake errors pass through unchanged.
  ExtractionResult extract_company(const std::string& file_path) const;
  ExtractionResult extract_invoice(const std::string& file_path) const;
  ExtractionResult extract_anketa(const std::string& file_path) const;
  ExtractionResult extract_passport(const std::string& file_path) const;
  ExtractionResult extract_driver_license(const std::string& file_path) const;
  ExtractionResult extract_diploma(const std::string& file_path) const;
  ExtractionResult extract_patent(const std::string& file_path) const;
  ExtractionResult extract_etk(const std::string& file_path) const;

  // The JSON value in a model's free-text reply, or nothing.
  static std::optional<Json> _extract_json(std::string_view text);

  static const std::string& _get_company_prompt();
  static const std::string& _get_invoice_prompt();
  static const std::string& _get_anketa_prompt();
  static const std::string& _get_passport_prompt();
  static const std::string& _get_driver_license_prompt();
  static const std::string& _get_diploma_prompt();
  static const std::string& _get_patent_prompt();
  static const std::string& _get_etk_prompt();
};

}  // namespace docextract::service
