// Checks on the names under which documents are stored: 32 lower-case hexadecimal digits of a
// random id, then a fixed rest.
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

}  // namespace docextract::testing
