/*
 * Decodes, encodes, classifies and reshapes UTF-8 text. One strict decoder, decode_one, sits under
 * the validating, cleaning and walking functions; for_each_code_point wraps it, turns bad bytes
 * into U+FFFD and hands each visitor the byte offsets, so trimming, splitting and cutting slice
 * the original bytes without encoding them again. Character classes come from fixed lists or ICU
 * properties, and NFKD goes through ICU's UTF-16 strings. The in-place functions compact the
 * string towards its front and shrink it once at the end.
 */
#include "text/unicode.h"

#include <cstring>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace docextract::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `at`. Returns the code point and advances `at`; an invalid
// or truncated sequence consumes one byte and yields nothing.
bool decode_one(std::string_view s, size_t& at, char32_t& out) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    out = b0;
    ++at;
    return true;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so these fall to
  // the last branch together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++at;
    return false;
  }
  if (at + len > s.size()) {
    ++at;
    return false;
  }
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return false;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum for the length catches overlong forms the lead byte lets through: E0 80 80 decodes
  // to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return false;
  }
  out = cp;
  at += len;
  return true;
}

// Calls visit(code point, start, end) with byte offsets, end exclusive. A bad byte arrives as
// U+FFFD with a span of one byte; returning false ends the walk.
template <typename Visit>
void for_each_code_point(std::string_view s, Visit visit) {
  size_t at = 0;
  while (at < s.size()) {
    size_t start = at;
    char32_t cp;
    if (!decode_one(s, at, cp)) cp = kReplacement;
    if (!visit(cp, start, at)) return;
  }
}

}  // namespace

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Every character here is also in is_space, but tab, U+001F and the blanks separate words without
// ending a line.
bool is_line_break(char32_t c) {
  switch (c) {
    case 0x0A:
    case 0x0D:
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

bool is_unicode_digit(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  UChar32 cp = static_cast<UChar32>(c);
  switch (u_charType(cp)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      break;
  }
  // Tests the numeric property, not the category, so that digits and fractions outside the letter
  // categories count too.
  return u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the string never
  // regrows.
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&](char32_t c, size_t, size_t) {
    out.push_back(c);
    return true;
  });
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output
  // well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t at = 0;
  char32_t cp;
  while (at < bytes.size()) {
    if (!decode_one(bytes, at, cp)) return false;
  }
  return true;
}

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out(bytes);
  drop_invalid_utf8_in_place(out);
  return out;
}

void drop_invalid_utf8_in_place(std::string& bytes) {
  // This view reads the buffer being rewritten; it stays valid because the string is not resized
  // until the loop has ended.
  const std::string_view in(bytes);
  size_t kept = 0;
  size_t at = 0;
  while (at < in.size()) {
    const size_t start = at;
    char32_t cp;
    // On failure decode_one has already moved one byte on, so continuing drops just that byte and
    // retries at the next.
    if (!decode_one(in, at, cp)) continue;
    // The kept bytes never overtake the ones still to read.
    if (kept != start) std::memmove(bytes.data() + kept, bytes.data() + start, at - start);
    kept += at - start;
  }
  bytes.resize(kept);
}

std::string trim(std::string_view utf8) {
  // A start equal to the size means no visible character was found yet, as a real start is always
  // smaller.
  size_t first = utf8.size();
  size_t last = 0;
  for_each_code_point(utf8, [&](char32_t c, size_t start, size_t end) {
    if (!is_space(c)) {
      if (first == utf8.size()) first = start;
      last = end;
    }
    return true;
  });
  if (first == utf8.size()) return {};
  return std::string(utf8.substr(first, last - first));
}

bool is_blank(std::string_view utf8) {
  bool blank = true;
  for_each_code_point(utf8, [&](char32_t c, size_t, size_t) {
    // The walk stops at the first non-space; empty text never reaches the visitor and stays blank.
    blank = is_space(c);
    return blank;
  });
  return blank;
}

std::vector<std::string> split_lines(std::string_view utf8) {
  std::vector<std::string> lines;
  size_t line_start = 0;
  bool after_cr = false;
  for_each_code_point(utf8, [&](char32_t c, size_t start, size_t end) {
    if (after_cr && c == U'\n') {  // the LF of a CR LF pair
      // The line was already stored at the CR, so only the start moves: in "a\r\nb" from 2 to 3.
      line_start = end;
      after_cr = false;
      return true;
    }
    after_cr = false;
    if (is_line_break(c)) {
      // Neighbouring breaks store an empty line: "a\n\nb" gives "a", "" and "b".
      lines.emplace_back(utf8.substr(line_start, start - line_start));
      line_start = end;
      after_cr = (c == U'\r');
    }
    return true;
  });
  if (line_start < utf8.size()) lines.emplace_back(utf8.substr(line_start));
  return lines;
}

size_t count_code_points(std::string_view utf8) {
  size_t count = 0;
  for_each_code_point(utf8, [&](char32_t, size_t, size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string cut_code_points(std::string_view utf8, size_t max_code_points) {
  size_t count = 0;
  size_t cut = utf8.size();
  for_each_code_point(utf8, [&](char32_t, size_t start, size_t) {
    // Testing before counting puts the cut at the start of the first code point over the limit, so
    // no sequence is split; a limit of 0 gives an empty string.
    if (count == max_code_points) {
      cut = start;
      return false;
    }
    ++count;
    return true;
  });
  return std::string(utf8.substr(0, cut));
}

std::string normalize_newlines(std::string_view text) {
  std::string out(text);
  normalize_newlines_in_place(out);
  return out;
}

void normalize_newlines_in_place(std::string& text) {
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // The write position never passes the read position, so unread bytes stay intact. Working on
      // bytes is enough because CR and LF never occur inside a multibyte sequence.
      text[kept++] = '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      text[kept++] = text[i];
    }
  }
  text.resize(kept);
}

Utf8Sequence decode_utf8_at(std::string_view utf8, size_t at) {
  size_t next = at;
  char32_t code_point = 0;
  // Decoding moves a copy of the position; failure returns length 0, so a caller stepping by the
  // length must handle that case or it will not advance.
  if (!decode_one(utf8, next, code_point)) return {};
  return {code_point, next - at};
}

std::string nfkd(std::string_view utf8) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* decomposition = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) decomposed = decomposition->normalize(source, status);
  // If ICU fails, the text comes back undecomposed instead of empty or partial.
  if (U_FAILURE(status)) decomposed = source;
  std::string out;
  decomposed.toUTF8String(out);
  return out;
}

}  // namespace docextract::text
