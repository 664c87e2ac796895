// The time limit of a request to a llama server, from the settings map's "timeout" (seconds).
#pragma once

#include "service/settings.h"
#include "text/json.h"

namespace docextract::llm {

inline constexpr double kLlamaDefaultTimeoutSeconds = service::kDefaultTimeoutSeconds;
inline constexpr double kLlamaMaxTimeoutSeconds = 24 * 60 * 60;

// A positive number is taken as it is, up to one day; anything that cannot bound a request
// (missing, text, null, true/false, zero, negative, NaN) gives 120 seconds.
double llama_timeout_seconds(const Json& settings);

// Seconds as whole milliseconds for the HTTP client, never 0 (which would mean no limit).
long timeout_millis(double seconds);

}  // namespace docextract::llm
