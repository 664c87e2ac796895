#include "intake/page_reader.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "intake/pdf_payload.h"
#include "intake/pdf_reader.h"
#include "intake/picture_payload.h"
#include "intake/tiff_reader.h"
#include "intake/worker_protocol.h"
#include "service/document_payload.h"
#include "sys/file_io.h"
#include "text/unicode.h"

namespace docextract::intake {
namespace {

bool is_tiff(std::string_view extension) { return extension == ".tif" || extension == ".tiff"; }

// Runs `read`, turning its failures into the user-facing error of the document's kind, as the
// payload of the whole file does; a failure to send (not a std::exception), an IntakeError, a
// lack of memory and a TIFF file that cannot be read pass unchanged.
template <typename Read>
void reading(std::string_view extension, Read&& read) {
  try {
    read();
  } catch (const IntakeError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const sys::FileReadError& error) {
    if (is_tiff(extension)) throw;
    throw pdf_failure(error.what());
  } catch (const std::exception& error) {
    if (is_tiff(extension)) throw conversion_failure(service::ImageFormat::kTiff, error.what());
    throw pdf_failure(error.what());
  }
}

// Keeps the page texts within the characters a model receives: the texts joined by "\n".
class TextRoom {
 public:
  // `text` as it fits (cut when the room ends in it), or nothing when not even the page's
  // heading and a first character fit.
  std::optional<std::string> take(std::string text, size_t heading_chars) {
    const size_t separator = used_ == 0 ? 0 : 1;
    const size_t chars = text::count_code_points(text);
    if (used_ + separator + chars <= service::kMaxDocumentChars) {
      used_ += separator + chars;
      return text;
    }
    full_ = true;
    const size_t room =
        service::kMaxDocumentChars - std::min(service::kMaxDocumentChars, used_ + separator);
    if (room <= heading_chars) return std::nullopt;
    used_ = service::kMaxDocumentChars;
    return text::cut_code_points(text, room);
  }
  bool full() const { return full_; }

 private:
  size_t used_ = 0;
  bool full_ = false;
};

void send_pdf_texts(const std::string& file_path, int pages, PdfFontCache* fonts,
                    const PageSender& send) {
  const PdfDocument pdf(sys::read_whole_file(file_path), kPdfMemoryBudget, fonts);
  const int total = pdf.page_count();
  if (total <= 0) throw PdfError("в документе нет страниц");
  send(encode_document_head(total), {});
  TextRoom room;
  for (int number = 1; number <= std::min(pages, total) && !room.full(); ++number) {
    const std::string text = pdf.page_text(number - 1);
    if (text::is_blank(text)) {
      send(encode_page_head(number, kScannedPage, {}, 0), {});
      continue;
    }
    const std::string heading = service::page_heading(number);
    std::optional<std::string> part =
        room.take(heading + "\n" + text::trim(text), text::count_code_points(heading) + 1);
    if (!part) break;
    send(encode_page_head(number, kTextPage, {}, part->size()), *part);
  }
  send(encode_end_head(room.full()), {});
}

void send_tiff_pages(const std::string& file_path, int pages, const PageSender& send) {
  const std::string bytes = sys::read_whole_file(file_path);
  const int total = tiff_page_count(bytes, kMaxWorkerPageNumber);
  send(encode_document_head(total), {});
  for (int number = 1; number <= std::min(pages, total); ++number) {
    send(encode_page_head(number, kScannedPage, {}, 0), {});
  }
  send(encode_end_head(false), {});
}

}  // namespace

bool is_paged_extension(std::string_view extension) {
  return extension == ".pdf" || is_tiff(extension);
}

void read_page_texts(const std::string& file_path, std::string_view extension, int pages,
                     PdfFontCache* fonts, const PageSender& send) {
  reading(extension, [&] {
    if (is_tiff(extension)) {
      send_tiff_pages(file_path, pages, send);
    } else {
      send_pdf_texts(file_path, pages, fonts, send);
    }
  });
}

void draw_pages(const std::string& file_path, std::string_view extension,
                std::span<const int> pages, PdfFontCache* fonts, const PageSender& send) {
  reading(extension, [&] {
    if (is_tiff(extension)) {
      const std::string bytes = sys::read_whole_file(file_path);
      for (const int number : pages) {
        const EncodedPicture picture = convert_tiff_picture(bytes, number - 1);
        send(encode_page_head(number, kPicturePage, picture.mime_type, picture.bytes.size()),
             picture.bytes);
      }
    } else {
      const PdfDocument pdf(sys::read_whole_file(file_path), kPdfMemoryBudget, fonts);
      const int total = pdf.page_count();
      for (const int number : pages) {
        if (number > total) throw PdfError("в документе нет страницы " + std::to_string(number));
        const std::string png = pdf.render_png(number - 1, kPdfRenderDpi);
        pdf.forget_decoded();
        send(encode_page_head(number, kPicturePage, "image/png", png.size()), png);
      }
    }
    send(encode_end_head(false), {});
  });
}

}  // namespace docextract::intake
