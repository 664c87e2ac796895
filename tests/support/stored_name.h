// Checks on random ids: the names under which documents are stored (32 lower-case hexadecimal
// digits of a random id, then a fixed rest) and request ids.
#pragma once

#include <string>
#include <string_view>

namespace docextract::testing {

inline bool is_lower_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// True when `name` is 32 lower-case hex digits followed by exactly `rest`.
inline bool is_stored_name(std::string_view name, std::string_view rest) {
  return name.size() == 32 + rest.size() && is_lower_hex(name.substr(0, 32)) &&
         name.substr(32) == rest;
}

// True for the canonical form of a version 4 UUID: 8-4-4-4-12 lower-case hex digits, the
// version digit 4 and an RFC 4122 variant digit (8, 9, a or b).
inline bool is_uuid4_string(std::string_view id) {
  if (id.size() != 36 || id[8] != '-' || id[13] != '-' || id[18] != '-' || id[23] != '-') {
    return false;
  }
  std::string digits;
  for (char c : id) {
    if (c != '-') digits.push_back(c);
  }
  return is_lower_hex(digits) && digits[12] == '4' &&
         std::string_view("89ab").find(digits[16]) != std::string_view::npos;
}

}  // namespace docextract::testing
