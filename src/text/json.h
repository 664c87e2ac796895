// The JSON value type used across the program. Objects keep the member order in which they
// were built or parsed (model replies keep the order the model wrote); the HTTP API sorts
// members itself when it serialises a reply.
#pragma once

#include <nlohmann/json.hpp>

namespace docextract {

using Json = nlohmann::ordered_json;

}  // namespace docextract
