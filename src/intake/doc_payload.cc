// intake::doc_payload: a Word 97-2003 file as a text payload, through antiword.
#include <optional>
#include <utility>

#include "intake/antiword_runner.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/rich_text.h"
#include "intake/rich_text_messages.h"

namespace docextract::intake {

service::DocumentPayload doc_payload(const std::string& file_path) {
  std::optional<std::string> text = run_doc_converter(file_path, default_doc_converter());
  if (!text) throw intake::IntakeError(kDocUnavailableMessage);
  // The whole output, even when empty.
  return {"text", std::move(*text), intake::final_component(file_path), "text/plain"};
}

}  // namespace docextract::intake
