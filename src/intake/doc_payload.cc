// intake::doc_payload: a Word 97-2003 file as a text payload, through antiword.
#include <chrono>
#include <string>
#include <utility>

#include "intake/antiword_runner.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/rich_text.h"
#include "intake/rich_text_messages.h"

namespace docextract::intake {

service::DocumentPayload doc_payload(const std::string& file_path) {
  const DocConverter converter = default_doc_converter();
  DocConversion conversion = run_doc_converter(file_path, converter);
  switch (conversion.outcome) {
    case DocOutcome::kConverted:
      // The whole output, even when empty.
      return {"text", std::move(conversion.text), intake::final_component(file_path), "text/plain"};
    case DocOutcome::kUnavailable:
      throw IntakeError(kDocUnavailableMessage);
    case DocOutcome::kRefused:
      throw IntakeError(kDocUnreadableMessage);
    case DocOutcome::kTimedOut:
      throw IntakeError(document_too_big(
          "antiword читал его дольше " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(converter.time_limit).count()) +
          " с"));
    case DocOutcome::kTooMuchOutput:
      throw IntakeError(document_too_big("antiword выдал больше " +
                                         std::to_string(kMaxConverterOutput / (1024 * 1024)) +
                                         " МБ текста"));
  }
  throw IntakeError(kDocUnavailableMessage);
}

}  // namespace docextract::intake
