// Small PDF documents written on the spot, for tests and benchmarks: pages of a chosen size
// with lines of ASCII text in a standard font, a filled box (drawing without text), or nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace docextract::testing {

struct PdfPage {
  double width = 595;  // points; 595 × 842 is A4
  double height = 842;
  std::string text;       // ASCII; "\n" starts a new line; empty for no text
  bool draw_box = false;  // a filled rectangle, drawn before the text
};

inline PdfPage text_page(std::string text, double width = 595, double height = 842) {
  return {width, height, std::move(text), false};
}
inline PdfPage drawing_page(double width = 595, double height = 842) {
  return {width, height, "", true};
}
inline PdfPage blank_page(double width = 595, double height = 842) {
  return {width, height, "", false};
}

// A complete PDF file with these pages (none at all when `pages` is empty).
std::string make_pdf(const std::vector<PdfPage>& pages);

// A PDF file of these objects, numbered from 1 (object 1 is the catalog), with a correct
// cross-reference table; `trailer` adds entries to the trailer dictionary.
std::string assemble_pdf(const std::vector<std::string>& objects, const std::string& trailer = "");

}  // namespace docextract::testing
