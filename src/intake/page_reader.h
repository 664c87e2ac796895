// Reading a PDF or a TIFF page by page, in a document worker: one session of a document read
// page by page (worker_protocol.h). The document stays open for the session; each page is read
// when the program asks for it and its message goes to `send` as soon as it is made, so that
// the worker holds one page (its text, or its drawing and picture) at a time.
//
//   serve_page_session(path, ".pdf", 7, fonts, next_command, send);
//   // document: 12 pages; then page 1: its text, page 2: its picture, …; then end
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "intake/pdf_font_cache.h"
#include "service/document_payload.h"

namespace docextract::intake {

// Sends one message: its head line and its body. Throws PageNotSent when the message cannot be
// sent; the session then ends.
using PageSender = std::function<void(const std::string& head, std::string_view body)>;
// The program's next command: the page to read (counted from 1), or 0 to close the session.
// Throws PageNotSent when the channel closed, BrokenCommand when a line is not a command.
using PageCommands = std::function<int()>;
// Neither is a std::exception, so that no reading mistakes them for a failure of the document.
struct PageNotSent {};
struct BrokenCommand {};

// True for the extensions (lower case) read page by page when pages are asked for.
bool is_paged_extension(std::string_view extension);

// The longest text of one page sent to the program, in characters: what a model receives in
// all, and one more, so that the program sees that the page went on (it cuts the texts of the
// pages joined to what a model receives).
inline constexpr size_t kMaxPageTextChars = service::kMaxDocumentChars + 1;

// The session of the request "pages": the document's number of pages; then for each page
// command, the page: its text under the line «--- Страница K ---» (at most kMaxPageTextChars
// characters), or, for a page without text, its picture — a PDF page drawn at kPdfRenderDpi as
// PNG, a TIFF page converted as a TIFF picture is (a TIFF's pages are all pictures); then "end"
// once the program closes the session. A page past the document's end or after its first
// `pages` is an error. Raises intake::IntakeError with the user-facing message, like the
// payload of the whole file; the session ends with it.
void serve_page_session(const std::string& file_path, std::string_view extension, int pages,
                        PdfFontCache* fonts, const PageCommands& next_command,
                        const PageSender& send);

}  // namespace docextract::intake
