// The error raised when the program lacks, for the moment, something a request needs (memory
// for documents, open files): the request is not at fault and may be sent again. The HTTP API
// answers it with 503 and Retry-After; its message is a user-facing Russian text.
#pragma once

#include <stdexcept>

namespace docextract::service {

class ServerBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace docextract::service
