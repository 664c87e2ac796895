// The shapes of a request head that make its body's length ambiguous, which a server in front
// and this one could read differently (a second request hidden in the body): Content-Length
// together with Transfer-Encoding, several Content-Length values that differ, and a header name
// with whitespace before its colon. Such a request is refused with 400 and its connection
// closed, as HTTP/1.1 asks.
//
//   if (std::optional<std::string> fault = framing_fault(headers)) refuse_and_close(*fault);
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace docextract::app {

// What is wrong with the head whose header fields are `headers` (names as sent); nothing when
// its framing is sound.
std::optional<std::string> framing_fault(
    const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace docextract::app
