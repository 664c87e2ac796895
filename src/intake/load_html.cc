// AIService::load_html: the visible text of an HTML file.
#include <stdexcept>

#include "intake/html_limits.h"
#include "intake/html_reader.h"
#include "intake/intake_error.h"
#include "intake/rich_text_messages.h"
#include "intake/text_loaders.h"
#include "service/ai_service.h"
#include "sys/file_io.h"
#include "text/unicode.h"

namespace docextract::intake {

std::string load_html_file(const std::string& file_path) {
  try {
    if (sys::readable_file_size(file_path) > intake::kMaxHtmlBytes) {
      throw intake::IntakeError(intake::document_too_big(
          "файл HTML больше " + std::to_string(intake::kMaxHtmlBytes / (1024 * 1024)) + " МБ"));
    }
    // Read as UTF-8: bytes that do not decode are dropped, whatever the page declares.
    std::string page = sys::read_whole_file(file_path);
    text::drop_invalid_utf8_in_place(page);
    if (auto cause = intake::html_limit_breach(page)) {
      throw intake::IntakeError(intake::document_too_big(*cause));
    }
    return intake::html_to_text(page);
  } catch (const intake::IntakeError&) {
    throw;
  } catch (const std::exception&) {
    throw intake::IntakeError(intake::kHtmlUnavailableMessage);
  }
}

}  // namespace docextract::intake

namespace docextract::service {

std::string AIService::load_html(const std::string& file_path) const {
  return intake::load_html_file(file_path);
}

}  // namespace docextract::service
