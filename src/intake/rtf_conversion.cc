// intake::rtf_payload: an RTF file as a text payload.
#include <stdexcept>
#include <utility>

#include "intake/extension.h"
#include "intake/file_reader.h"
#include "intake/intake_error.h"
#include "intake/rich_text.h"
#include "intake/rich_text_messages.h"
#include "intake/rtf_text.h"
#include "text/unicode.h"

namespace docextract::intake {

DocumentPayload rtf_payload(const std::string& file_path) {
  std::string converted;
  try {
    converted = rtf_to_text(text::drop_invalid_utf8(read_whole_file(file_path)));
  } catch (const std::exception&) {
    throw IntakeError(kRtfUnavailableMessage);
  }
  // The converted text goes out as it is, even when empty.
  return {"text", std::move(converted), final_component(file_path), "text/plain"};
}

}  // namespace docextract::intake
