// Random version 4 UUIDs from the operating system's random source.
#pragma once

#include <string>

namespace docextract::text {

// 32 lower-case hexadecimal digits.
std::string uuid4_hex();
// The canonical 8-4-4-4-12 form, lower case.
std::string uuid4_string();

}  // namespace docextract::text
