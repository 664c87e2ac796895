// ASCII-only comparisons for protocol texts (header names, schemes, secrets), where Unicode
// case rules must not apply.
//
//   text::equal_ignoring_ascii_case("Content-Length", "content-length")  // true
//   text::ascii_lower("GPT-4o Ключ")                                     // "gpt-4o Ключ"
//   text::same_secret(given_token, expected_token)  // time independent of where they differ
#pragma once

#include <string>
#include <string_view>

namespace docextract::text {

// 'A'–'Z' to 'a'–'z'; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with 'A'–'Z' turned to 'a'–'z'; every other byte, UTF-8 included, unchanged.
std::string ascii_lower(std::string_view text);

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether `given` equals `expected`, looking at every byte of `expected` whatever the others
// hold, so that the time taken does not tell how much of a secret matched.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace docextract::text
