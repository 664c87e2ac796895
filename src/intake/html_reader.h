// Visible text of an HTML page.
#pragma once

#include <string>
#include <string_view>

namespace docextract::intake {

// Parses leniently (any markup is accepted), drops `script`, `style`, `meta` and `link`
// elements with everything inside them, and returns the remaining text nodes in document
// order, one line per line of text, each line trimmed, empty lines left out, joined by
// "\n". The title counts as text; comments and the document type do not. `utf8` must be
// valid UTF-8. Throws std::runtime_error when the parser gives no document.
std::string html_to_text(std::string_view utf8);

}  // namespace docextract::intake
