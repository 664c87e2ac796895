// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
//
// Large inputs can be encoded piece by piece: pieces whose sizes are multiples of 3 (only the
// last may be shorter) encode to the same text as the whole, one after the other.
//
//   char out[base64_encoded_size(sizeof piece)];
//   size_t written = base64_encode_into(piece, out);
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace docextract::text {

std::string base64_encode(std::string_view bytes);

// Characters of the encoding of `byte_count` bytes.
constexpr uint64_t base64_encoded_size(uint64_t byte_count) { return (byte_count + 2) / 3 * 4; }

// Writes the encoding of `bytes` to `out`, which has room for base64_encoded_size(bytes.size())
// characters; returns that count.
size_t base64_encode_into(std::string_view bytes, char* out);

// Decodes standard Base64. ASCII characters outside the alphabet (line breaks, blanks,
// anything else below 0x80) are skipped. Throws std::invalid_argument with a Russian
// message on a non-ASCII character or when the padding is missing or wrong.
std::string base64_decode(std::string_view text);

}  // namespace docextract::text
