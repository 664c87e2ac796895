// The id that ties a request to its log line and its reply (X-Request-Id): the one a proxy or a
// client sent, when it is a short plain token, or one made here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace docextract::app {

inline constexpr std::string_view kRequestIdHeader = "X-Request-Id";
inline constexpr std::size_t kMaxRequestIdBytes = 64;

// True for 1 to kMaxRequestIdBytes characters of [A-Za-z0-9._-]: nothing that could break a
// log line or a header.
bool valid_request_id(std::string_view id);

// `given` when it is valid, otherwise a new random one (32 hexadecimal digits).
std::string request_id_for(std::optional<std::string_view> given);

}  // namespace docextract::app
