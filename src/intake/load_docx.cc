// AIService::load_docx: the text of a DOCX file.
#include <optional>
#include <stdexcept>

#include "intake/docx_reader.h"
#include "intake/intake_error.h"
#include "intake/rich_text_messages.h"
#include "intake/text_loaders.h"
#include "service/ai_service.h"
#include "sys/file_io.h"
#include "text/unicode.h"

namespace docextract::intake {

std::string load_docx_file(const std::string& file_path) {
  // A file that cannot be opened or read fails with the system's own error, as for text files.
  const std::string archive = sys::read_whole_file(file_path);
  std::optional<std::string> text;
  try {
    text = intake::docx_text(archive);
  } catch (const intake::IntakeError&) {
    throw;  // refused for its size, with the cause
  } catch (const std::exception&) {
    text.reset();
  }
  if (!text) throw intake::IntakeError(intake::kDocxDamagedMessage);
  if (text::is_blank(*text)) throw intake::IntakeError(intake::kDocxBlankMessage);
  return std::move(*text);
}

}  // namespace docextract::intake

namespace docextract::service {

std::string AIService::load_docx(const std::string& file_path) const {
  return intake::load_docx_file(file_path);
}

}  // namespace docextract::service
