// Unicode helpers shared by every module. Texts are UTF-8 in std::string; lengths and cuts
// count code points. Invalid UTF-8 never crashes these helpers: decoding turns each bad
// byte into U+FFFD unless a function says otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace docextract::text {

// The program's whitespace: tab, LF, VT, FF, CR, blank, U+001C..U+001F, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (not U+200B, not U+FEFF).
bool is_space(char32_t c);

// Line ends: LF, CR, VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029 (CR LF counts as one).
bool is_line_break(char32_t c);

// Any Unicode decimal digit (general category Nd).
bool is_unicode_digit(char32_t c);
inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// A word character: a letter of any script, any numeric character (decimal digits,
// other digits such as ², fractions such as ½) or "_".
bool is_word_char(char32_t c);

// One well-formed UTF-8 sequence: its code point and its length in bytes.
struct Utf8Sequence {
  char32_t code_point = 0;
  size_t length = 0;  // 0: the bytes at that position start no well-formed sequence
};
// Decodes the sequence that starts at byte `at` (< utf8.size()) strictly: overlong forms,
// surrogates, values above U+10FFFF and truncated sequences are ill-formed.
Utf8Sequence decode_utf8_at(std::string_view utf8, size_t at);

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes);
// Drops every byte that is not part of a well-formed UTF-8 sequence.
std::string drop_invalid_utf8(std::string_view bytes);
// The same within `bytes` itself, for texts the size of a document.
void drop_invalid_utf8_in_place(std::string& bytes);

// Removes whitespace (is_space) at both ends.
std::string trim(std::string_view utf8);
// True when the text holds no character other than whitespace (also for the empty text).
bool is_blank(std::string_view utf8);

// Splits at line ends (is_line_break; CR LF is one break). A final line break does not
// start an empty last line.
std::vector<std::string> split_lines(std::string_view utf8);

// The first `max_code_points` code points of the text (the whole text when shorter).
std::string cut_code_points(std::string_view utf8, size_t max_code_points);
size_t count_code_points(std::string_view utf8);

// Unicode compatibility decomposition (NFKD); ill-formed UTF-8 becomes U+FFFD first.
std::string nfkd(std::string_view utf8);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);
// The same within `text` itself, for texts the size of a document.
void normalize_newlines_in_place(std::string& text);

}  // namespace docextract::text
