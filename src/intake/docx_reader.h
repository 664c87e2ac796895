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
// The XML parser builds a tree of every element: a part of empty elements costs about 70
// bytes per byte of XML. Real documents hold a few hundred thousand elements at most.
inline constexpr size_t kDocxMaxElements = 2'000'000;

// The text of the page headers, then of the body (tables and hyperlinks included), then of
// the page footers, headers and footers in the order the document's relationships list
// them. Paragraphs are separated by an empty line, "w:tab" gives "\t", "w:br" and "w:cr"
// give "\n"; the result is trimmed. Nothing when `archive` is not a readable DOCX package.
// Throws IntakeError "Документ слишком большой или повреждён: ..." when its parts would
// inflate beyond `max_inflated_bytes` or hold more than `max_elements` XML elements together,
// before the parts' trees are built.
std::optional<std::string> docx_text(std::string_view archive,
                                     size_t max_inflated_bytes = kDocxMaxInflatedBytes,
                                     size_t max_elements = kDocxMaxElements);

}  // namespace docextract::intake
