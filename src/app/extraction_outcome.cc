#include "app/extraction_outcome.h"

#include <exception>

#include "intake/intake_error.h"
#include "service/server_busy.h"

namespace docextract::app {

ExtractionOutcome extract_stored(const ExtractFunction& operation,
                                 const std::filesystem::path& stored) {
  ExtractionOutcome outcome;
  try {
    outcome.result = operation(stored.string());
  } catch (const service::ServerBusy& busy) {
    outcome.stop = ExtractionOutcome::Stop::busy;
    outcome.error = busy.what();
  } catch (const intake::IntakeError& error) {
    outcome.stop = ExtractionOutcome::Stop::document;
    outcome.error = error.what();
  } catch (const std::exception& error) {
    outcome.stop = ExtractionOutcome::Stop::other;
    outcome.error = error.what();
  }
  return outcome;
}

}  // namespace docextract::app
