/*
 * Measures bracket nesting in one pass over the bytes, without recursion or allocation, so deep
 * input costs no stack.
 */
#include "text/json_depth.h"

namespace docextract::text {

size_t json_nesting_depth(std::string_view json, size_t limit) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : json) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer with nothing open is ignored, since decrementing a zero size_t would wrap around.
      --depth;
    }
  }
  return deepest;
}

}  // namespace docextract::text
