// AIService::load_html: the visible text of an HTML file.
#include <stdexcept>

#include "intake/file_reader.h"
#include "intake/html_text.h"
#include "intake/intake_error.h"
#include "intake/rich_text_messages.h"
#include "llm/ai_service.h"
#include "text/unicode.h"

namespace docextract {

std::string AIService::load_html(const std::string& file_path) const {
  try {
    // Read as UTF-8: bytes that do not decode are dropped, whatever the page declares.
    return intake::html_to_text(text::drop_invalid_utf8(read_whole_file(file_path)));
  } catch (const std::exception&) {
    throw IntakeError(intake::kHtmlUnavailableMessage);
  }
}

}  // namespace docextract
