// Reading a PDF or a TIFF page by page, in a document worker: the two requests of a document
// read page by page (worker_protocol.h). Each message goes to `send` as soon as it is made, so
// that the worker holds one page (its text, or its drawing and picture) at a time.
//
//   read_page_texts(path, ".pdf", 7, fonts, send);  // document, 7 pages: text or "scan", end
//   draw_pages(path, ".pdf", {{2, 5}}, fonts, send);  // pictures of pages 2 and 5, end
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "intake/pdf_font_cache.h"

namespace docextract::intake {

// Sends one message: its head line and its body. Throws PageNotSent when the message cannot be
// sent; the reading then ends.
using PageSender = std::function<void(const std::string& head, std::string_view body)>;
// Not a std::exception, so that no reading mistakes it for a failure of the document.
struct PageNotSent {};

// True for the extensions (lower case) read page by page when pages are asked for.
bool is_paged_extension(std::string_view extension);

// The request "pages": the document's number of pages, then for each of its first `pages`
// pages its text under the line «--- Страница K ---», or "scan" for a page without text. The
// texts joined by "\n" hold at most service::kMaxDocumentChars characters: the page in which
// they reach it is the last sent, cut, and "end" says so. A TIFF's pages are all "scan".
// Raises intake::IntakeError with the user-facing message, like the payload of the whole file.
void read_page_texts(const std::string& file_path, std::string_view extension, int pages,
                     PdfFontCache* fonts, const PageSender& send);

// The request "render": the pictures of `pages` (counted from 1) in that order: a PDF page
// drawn at the resolution of its first page's picture, as PNG; a TIFF page converted as a TIFF
// picture is. Then "end". Raises like read_page_texts.
void draw_pages(const std::string& file_path, std::string_view extension,
                std::span<const int> pages, PdfFontCache* fonts, const PageSender& send);

}  // namespace docextract::intake
