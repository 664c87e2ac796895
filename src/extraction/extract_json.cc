// The reply parser: finds the JSON value in a model's free-text reply. Replies are outside
// input, so a candidate that is not well-formed UTF-8 or nests deeper than kMaxNesting
// levels is treated as unparseable rather than handed to the JSON reader.
#include <optional>
#include <string_view>

#include "llm/ai_service.h"
#include "text/json_depth.h"
#include "text/unicode.h"

namespace docextract {
namespace {

constexpr std::string_view kOpeningFence = "```json";
constexpr std::string_view kClosingFence = "```";
constexpr size_t kMaxNesting = 512;

// The code point at `pos` and its length in bytes. A byte that does not start a well-formed
// sequence counts as one character U+FFFD, which is not whitespace.
char32_t decode_at(std::string_view s, size_t pos, size_t* length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(pos);
  *length = 1;
  if (lead < 0x80) return lead;
  size_t count;
  char32_t c;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    count = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (pos + count > s.size()) return 0xFFFD;
  for (size_t i = 1; i < count; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  *length = count;
  return c;
}

std::optional<Json> parse(std::string_view candidate) {
  if (text::json_nesting_depth(candidate, kMaxNesting) > kMaxNesting) return std::nullopt;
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

}  // namespace docextract
