// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace docextract::text {

std::string base64_encode(std::string_view bytes);

// Decodes standard Base64. ASCII characters outside the alphabet (line breaks, blanks,
// anything else below 0x80) are skipped. Throws std::invalid_argument with a Russian
// message on a non-ASCII character or when the padding is missing or wrong.
std::string base64_decode(std::string_view text);

}  // namespace docextract::text
