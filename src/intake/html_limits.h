// A cheap look at an HTML page before the HTML parser builds its tree.
//
// The parser's time and memory grow with the square of the nesting depth (its scope checks
// walk the stack of open elements, and unclosed formatting elements are reopened again and
// again), so a page of a few hundred kilobytes can take minutes and gigabytes. This scan
// follows the page's tags in one pass, with the parser's rules for void elements, elements
// whose end tag may be left out and formatting elements that stay active, and tells whether
// the page stays within the limits below. Attributes cost the parser time with their square
// (each name of a tag is compared with those before it), so their number per element is
// bounded too, and so is the parser's work on them over the page.
//
//   if (auto cause = html_limit_breach(page)) throw IntakeError(document_too_big(*cause));
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace docextract::intake {

// Far beyond any real page: documents nest a few dozen levels, tables of old word processors
// a few hundred at most.
inline constexpr size_t kMaxHtmlDepth = 1000;
inline constexpr size_t kMaxHtmlElements = 1'000'000;
inline constexpr size_t kMaxHtmlBytes = size_t{64} * 1024 * 1024;
// Attributes of one element, repeated names included. Real elements carry a few, generated
// ones a few dozen; the parser compares each name of a tag with the names before it.
inline constexpr size_t kMaxHtmlAttributes = 1000;

// A Russian description of the first limit the page breaks, or nothing when it keeps them all.
// Linear in the size of the page; memory bounded by the depth limit.
std::optional<std::string> html_limit_breach(std::string_view html);

}  // namespace docextract::intake
