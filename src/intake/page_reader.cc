#include "intake/page_reader.h"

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
// payload of the whole file does; a failure to send or a broken command (not std::exceptions), an
// IntakeError, a lack of memory and a TIFF file that cannot be read pass unchanged.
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

// An open PDF or TIFF whose pages are read one at a time.
class PagedDocument {
 public:
  PagedDocument(const std::string& file_path, std::string_view extension, PdfFontCache* fonts) {
    std::string bytes = sys::read_whole_file(file_path);
    if (is_tiff(extension)) {
      total_ = tiff_page_count(bytes, kMaxWorkerPageNumber);
      tiff_ = std::move(bytes);
    } else {
      pdf_.emplace(std::move(bytes), kPdfMemoryBudget, fonts);
      total_ = pdf_->page_count();
      if (total_ <= 0) throw PdfError("в документе нет страниц");
    }
  }

  int total() const { return total_; }

  // Sends page `number` (counted from 1): its text, or its picture when it has none.
  void send_page(int number, const PageSender& send) const {
    if (!pdf_) {
      const EncodedPicture picture = convert_tiff_picture(tiff_, number - 1);
      send(encode_page_head(number, kPicturePage, picture.mime_type, picture.bytes.size()),
           picture.bytes);
      return;
    }
    const std::string text = pdf_->page_text(number - 1);
    if (!text::is_blank(text)) {
      const std::string part = text::cut_code_points(
          service::page_heading(number) + "\n" + text::trim(text), kMaxPageTextChars);
      send(encode_page_head(number, kTextPage, {}, part.size()), part);
      return;
    }
    const std::string png = pdf_->render_png(number - 1, kPdfRenderDpi);
    pdf_->forget_decoded();
    send(encode_page_head(number, kPicturePage, "image/png", png.size()), png);
  }

 private:
  std::optional<PdfDocument> pdf_;
  std::string tiff_;
  int total_ = 0;
};

}  // namespace

bool is_paged_extension(std::string_view extension) {
  return extension == ".pdf" || is_tiff(extension);
}

void serve_page_session(const std::string& file_path, std::string_view extension, int pages,
                        PdfFontCache* fonts, const PageCommands& next_command,
                        const PageSender& send) {
  reading(extension, [&] {
    const PagedDocument document(file_path, extension, fonts);
    send(encode_document_head(document.total()), {});
    while (const int number = next_command()) {
      if (number > document.total() || number > pages) {
        throw PdfError("в документе нет страницы " + std::to_string(number));
      }
      document.send_page(number, send);
    }
    send(encode_end_head(), {});
  });
}

}  // namespace docextract::intake
