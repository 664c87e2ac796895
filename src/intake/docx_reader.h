// Plain text of a DOCX document (an Office Open XML word-processing package).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace docextract::intake {

// Documents come from the network: the parts read from the archive may inflate to at most
// this many bytes together, so a small archive cannot unpack into gigabytes.
inline constexpr size_t kDocxMaxInflatedBytes = 64 * 1024 * 1024;

// The text of the page headers, then of the body (tables and hyperlinks included), then of
// the page footers, headers and footers in the order the document's relationships list
// them. Paragraphs are separated by an empty line, "w:tab" gives "\t", "w:br" and "w:cr"
// give "\n"; the result is trimmed. Nothing when `archive` is not a readable DOCX package
// or its parts would inflate beyond `max_inflated_bytes`.
std::optional<std::string> docx_text(std::string_view archive,
                                     size_t max_inflated_bytes = kDocxMaxInflatedBytes);

}  // namespace docextract::intake
