// ASCII-only comparisons for protocol texts (header names, schemes, secrets), where Unicode
// case rules must not apply.
//
//   text::equal_ignoring_ascii_case("Content-Length", "content-length")  // true
//   text::same_secret(given_token, expected_token)  // time independent of where they differ
#pragma once

#include <string_view>

namespace docextract::text {

// 'A'–'Z' to 'a'–'z'; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether `given` equals `expected`, looking at every byte of `expected` whatever the others
// hold, so that the time taken does not tell how much of a secret matched.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace docextract::text
