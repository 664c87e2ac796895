// The overall deadline of one request to a model: every attempt, pause and step of a provider
// ends by then, whatever its own time limit. Each call is given what is left of it.
//
//   request.total_timeout_ms = millis_before(service.deadline, kChatTimeoutMs);  // may throw
#pragma once

#include <chrono>

namespace docextract::llm {

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds from now until `deadline`, at most `limit_ms` (a limit of 0, "none", gives what
// is left). Throws HttpError (kind timeout) when the deadline has passed: nothing may begin.
long millis_before(Deadline deadline, long limit_ms);

// Whether a pause of `pause` from now would end after `deadline`.
bool ends_after(Deadline deadline, std::chrono::milliseconds pause);

}  // namespace docextract::llm
