// The byte form of HTTP API reply bodies: compact JSON, the members of every object sorted by
// name in code-point order at every depth, arrays in their own order, every character outside
// ASCII written as a lower-case \u escape (a surrogate pair above U+FFFF), one final line feed.
// Invalid UTF-8 (a model may return any bytes) is written as U+FFFD instead of failing.
//
//   to_reply_json(Json{{"b", 1}, {"a", "ё"}})  // "{\"a\":\"\\u0451\",\"b\":1}\n"
#pragma once

#include <string>

#include "text/json.h"

namespace docextract::app {

std::string to_reply_json(const Json& value);

}  // namespace docextract::app
