// Nesting depth of JSON text, measured before handing outside input to the JSON reader so
// that a deeply nested reply cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace docextract::text {

// The deepest nesting the program parses from outside input (provider replies, JSON taken out
// of a model's text); real replies nest a handful of levels.
inline constexpr size_t kMaxJsonNesting = 512;

// Deepest nesting of arrays and objects in `json`; brackets inside strings are not counted.
// The scan stops as soon as the depth exceeds `limit`, so the result is then some value
// greater than `limit` rather than the exact depth.
size_t json_nesting_depth(std::string_view json, size_t limit = std::numeric_limits<size_t>::max());

}  // namespace docextract::text
