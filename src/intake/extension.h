// The extension of a file name: from the last "." of the final path component onward,
// provided that dot is neither the first nor the last character of the component.
#pragma once

#include <string>
#include <string_view>

namespace docextract::intake {

// Extension as written (case kept), or "" when the name has none.
std::string file_extension(std::string_view path);
// Extension in ASCII lower case.
std::string file_extension_lower(std::string_view path);
// The final component of a path ("/" separated).
std::string final_component(std::string_view path);

}  // namespace docextract::intake
