// The error that intake raises when a stored file cannot become a payload. Its message is a
// user-facing Russian text that the front ends show unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace docextract::intake {

// A reading given up because its request was cancelled: nobody waits for its result.
inline constexpr const char* kReadingCancelledMessage = "Чтение документа отменено";

class IntakeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace docextract::intake
