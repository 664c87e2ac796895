#include "llm/request_deadline.h"

#include <algorithm>
#include <climits>

#include "llm/http_client.h"

namespace docextract::llm {

long millis_before(Deadline deadline, long limit_ms) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    throw HttpError(
        "Время ожидания ответа модели истекло: запрос занял больше времени, чем отведено на один "
        "документ. Повторите позже или выберите модель, которая отвечает быстрее.",
        HttpError::Kind::timeout);
  }
  const long left_ms = static_cast<long>(std::min<long long>(left.count(), LONG_MAX));
  return limit_ms > 0 ? std::min(limit_ms, left_ms) : left_ms;
}

bool ends_after(Deadline deadline, std::chrono::milliseconds pause) {
  return std::chrono::steady_clock::now() + pause > deadline;
}

}  // namespace docextract::llm
