// The JSON value type used across the program. Objects keep the member order in which they
// were built or parsed (model replies keep the order the model wrote); the HTTP API sorts
// members itself when it serialises a reply.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace docextract {

using Json = nlohmann::ordered_json;

// Compact JSON text in which invalid UTF-8 inside strings is replaced by U+FFFD instead of
// throwing; `indent` as for Json::dump.
template <typename AnyJson>
std::string dump_lenient(const AnyJson& value, int indent = -1) {
  return value.dump(indent, ' ', false, AnyJson::error_handler_t::replace);
}

}  // namespace docextract
