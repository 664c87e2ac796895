// The one road from a stored document to what an extraction came to, shared by the HTTP API
// and the window: every exception an extraction can raise is caught here, once, and named.
// Each front end then turns the outcome into its own reply.
//
//   const ExtractionOutcome outcome = extract_stored(
//       [&](const std::string& path) { return ai.extract_passport(path); }, upload.path());
//   if (outcome.stop == ExtractionOutcome::Stop::none) use(outcome.result);
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "service/extraction_result.h"

namespace docextract::app {

using ExtractFunction = std::function<service::ExtractionResult(const std::string& stored_path)>;

struct ExtractionOutcome {
  enum class Stop {
    none,      // the operation ran: `result` says whether the provider's answer was used
    busy,      // no room for the document now (memory, descriptors): worth asking again
    document,  // the document could not be read
    other,     // anything else that stopped the operation (the message says what)
  };
  Stop stop = Stop::none;
  service::ExtractionResult result;  // when stop == none
  std::string error;                 // the Russian message otherwise
};

// Runs `operation` on the stored copy at `stored`.
ExtractionOutcome extract_stored(const ExtractFunction& operation,
                                 const std::filesystem::path& stored);

}  // namespace docextract::app
