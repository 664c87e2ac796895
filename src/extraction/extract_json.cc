// The reply parser: finds the JSON value in a model's free-text reply. Replies are outside
// input, so a candidate that is not well-formed UTF-8 or nests deeper than kMaxJsonNesting
// levels is treated as unparseable rather than handed to the JSON reader.
#include <optional>
#include <string_view>

#include "service/ai_service.h"
#include "text/json_depth.h"
#include "text/unicode.h"

namespace docextract::service {
namespace {

constexpr std::string_view kOpeningFence = "```json";
constexpr std::string_view kClosingFence = "```";

// The code point at `pos` and its length in bytes. A byte that does not start a well-formed
// sequence counts as one character U+FFFD, which is not whitespace.
char32_t decode_at(std::string_view s, size_t pos, size_t* length) {
  const text::Utf8Sequence sequence = text::decode_utf8_at(s, pos);
  if (sequence.length == 0) {
    *length = 1;
    return 0xFFFD;
  }
  *length = sequence.length;
  return sequence.code_point;
}

std::optional<Json> parse(std::string_view candidate) {
  if (text::json_nesting_depth(candidate, text::kMaxJsonNesting) > text::kMaxJsonNesting)
    return std::nullopt;
  Json value = Json::parse(candidate.begin(), candidate.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The text between an opening fence and the nearest closing fence, with whitespace at both
// ends left out; nothing when there is no opening fence or it is never closed.
std::optional<std::string_view> fenced_run(std::string_view text) {
  size_t open = text.find(kOpeningFence);
  if (open == std::string_view::npos) return std::nullopt;
  size_t start = open + kOpeningFence.size();
  size_t length = 0;
  while (start < text.size() && text::is_space(decode_at(text, start, &length))) start += length;
  size_t close = text.find(kClosingFence, start);
  if (close == std::string_view::npos) return std::nullopt;
  size_t end = start;  // just past the last character that is not whitespace
  for (size_t pos = start; pos < close; pos += length) {
    if (!text::is_space(decode_at(text, pos, &length))) end = pos + length;
  }
  return text.substr(start, end - start);
}

}  // namespace

std::optional<Json> AIService::_extract_json(std::string_view text) {
  if (text.empty()) return std::nullopt;

  if (auto run = fenced_run(text)) {
    if (auto value = parse(*run)) {
      if (value->is_null()) return std::nullopt;
      return value;
    }
  }

  size_t first = text.find('{');
  if (first == std::string_view::npos) return std::nullopt;
  size_t last = text.rfind('}');
  if (last == std::string_view::npos || last < first) return std::nullopt;
  return parse(text.substr(first, last - first + 1));
}

}  // namespace docextract::service
