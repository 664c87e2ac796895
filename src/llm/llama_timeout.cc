#include "llm/llama_timeout.h"

#include <algorithm>
#include <cmath>

namespace docextract::llm {

double llama_timeout_seconds(const Json& settings) {
  if (!settings.is_object()) return kLlamaDefaultTimeoutSeconds;
  auto it = settings.find("timeout");
  // The settings page may store a text or null here; such a value cannot bound a request, so
  // the default limit applies instead of none at all.
  if (it == settings.end() || !it->is_number()) return kLlamaDefaultTimeoutSeconds;
  const double seconds = it->get<double>();
  if (!std::isfinite(seconds) || seconds <= 0) return kLlamaDefaultTimeoutSeconds;
  return std::min(seconds, kLlamaMaxTimeoutSeconds);
}

long timeout_millis(double seconds) {
  return std::max(1L, static_cast<long>(std::ceil(seconds * 1000.0)));
}

}  // namespace docextract::llm
