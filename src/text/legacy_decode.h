// Strict decoding of byte strings in legacy code pages through ICU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace docextract::text {

// Decodes `bytes` from `charset` (an ICU converter name such as "windows-1251", "KOI8-R",
// "ISO-8859-5", "UTF-8") into UTF-8. Returns nothing when any byte sequence is invalid or
// unmapped in that code page.
std::optional<std::string> decode_strict(std::string_view bytes, const char* charset);

// Decodes with unmappable bytes dropped; for code pages named inside documents.
std::string decode_lenient(std::string_view bytes, const char* charset);

}  // namespace docextract::text
