// intake::rtf_payload: an RTF file as a text payload.
#include <stdexcept>
#include <utility>

#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/rich_text.h"
#include "intake/rich_text_messages.h"
#include "intake/rtf_reader.h"
#include "sys/file_io.h"
#include "text/unicode.h"

namespace docextract::intake {

service::DocumentPayload rtf_payload(const std::string& file_path) {
  std::string converted;
  try {
    std::string rtf = sys::read_whole_file(file_path);
    text::drop_invalid_utf8_in_place(rtf);
    converted = rtf_to_text(rtf);
  } catch (const std::exception&) {
    throw intake::IntakeError(kRtfUnavailableMessage);
  }
  // The converted text goes out as it is, even when empty.
  return {"text", std::move(converted), intake::final_component(file_path), "text/plain"};
}

}  // namespace docextract::intake
