// Plain text of an RTF document.
//
// Our own small converter: no maintained C or C++ RTF-to-text library is packaged, and the
// subset needed for text is small. It keeps the visible text of the body, headers,
// footers, footnotes and field results; it drops the font, colour and style tables, the
// document information, pictures, objects and every "\*" destination.
//
//   std::string text = rtf_to_text(R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2\par})");
//   // text == "Привет\n"
#pragma once

#include <string>
#include <string_view>

namespace docextract::intake {

// Never fails: any byte string gives some text, in linear time and bounded memory.
// Paragraph and line breaks become "\n", tabs "\t", table cells are separated by "\t" and
// rows end with "\n". "\'hh" bytes are decoded in the code page of the current font's
// character set, else of "\ansicpg" (Windows-1252 when none is named); "\uN" gives the
// code point N and skips the "\ucN" fallback characters that follow. Input bytes outside
// ASCII are taken as UTF-8 and copied when well-formed. The result is valid UTF-8.
std::string rtf_to_text(std::string_view rtf);

}  // namespace docextract::intake
