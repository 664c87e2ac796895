// PDFs and TIFFs read page by page, by the program as built (real MuPDF and libtiff in its
// document workers): texts under their page headings, pages without text as pictures in page
// order, and the limits that stop a reading, each told in DocumentPayload::pages.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "intake/intake_error.h"
#include "intake/worker_pool.h"
#include "service/ai_service.h"
#include "service/server_busy.h"
#include "support/minimal_pdf.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "text/unicode.h"

namespace docextract {
namespace {

using namespace std::chrono_literals;
using service::PageStop;
using testing::blank_page;
using testing::drawing_page;
using testing::make_pdf;
using testing::PdfPage;
using testing::TempDir;
using testing::text_page;

constexpr char kBuiltProgram[] = DOCEXTRACT_BINARY_DIR "/docextract";

// A drawn page whose width in points makes its picture's width in pixels tell it apart.
PdfPage scanned(int width) { return drawing_page(width, 144); }
uint32_t drawn_width_of(int points) { return static_cast<uint32_t>((points * 150 + 71) / 72); }

// The parts of a payload as "text:<its first line>" and "picture:<width>", in order.
std::vector<std::string> part_outline_of(const service::DocumentPayload& payload) {
  std::vector<std::string> outline;
  for (const service::PayloadPart& part : payload.parts) {
    if (part.is_picture()) {
      outline.push_back("picture:" + std::to_string(testing::png_size(part.image.bytes).first));
    } else {
      outline.push_back("text:" + part.text.substr(0, part.text.find('\n')));
    }
  }
  return outline;
}

void expect_page_reading(const service::PageReading& pages, int read, int total, int wanted,
                         PageStop stop, const std::string& what) {
  EXPECT_EQ(pages.read, read) << what;
  EXPECT_EQ(pages.total, total) << what;
  EXPECT_EQ(pages.wanted, wanted) << what;
  EXPECT_EQ(static_cast<int>(pages.stop), static_cast<int>(stop)) << what;
}

// A TIFF of one RGB page per width given, each 8 pixels high.
std::string write_tiff_stack(const TempDir& dir, const std::vector<uint32_t>& widths) {
  const std::string path = (dir / "stack.tif").string();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  for (const uint32_t width : widths) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<uint8_t> row(width * 3, 200);
    for (uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  return path;
}

class PageReadingTest : public ::testing::Test {
 protected:
  service::DocumentPayload read(const std::vector<PdfPage>& pages, int max_pages,
                                const char* name = "doc.pdf") {
    service::AIService ai{Json::object()};
    ai.max_pages = max_pages;
    return ai.process_file_for_ai(dir_.write(name, make_pdf(pages)).string());
  }

  TempDir dir_;
};

TEST_F(PageReadingTest, TextPagesComeUnderTheirHeadingsUpToThePagesAsked) {
  std::vector<PdfPage> seven;
  for (const char* word : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf"}) {
    seven.push_back(text_page(word));
  }
  const service::DocumentPayload all = read(seven, 7, "Seven.PDF");
  EXPECT_EQ(all.type, "text");
  EXPECT_EQ(all.mime_type, "text/plain");
  EXPECT_EQ(all.file_name, "Seven.PDF");
  EXPECT_EQ(all.data,
            "--- Страница 1 ---\nAlpha\n--- Страница 2 ---\nBravo\n--- Страница 3 ---\nCharlie\n"
            "--- Страница 4 ---\nDelta\n--- Страница 5 ---\nEcho\n--- Страница 6 ---\nFoxtrot\n"
            "--- Страница 7 ---\nGolf");
  EXPECT_TRUE(all.parts.empty());
  expect_page_reading(all.pages, 7, 7, 7, PageStop::kNone, "seven of seven");

  const service::DocumentPayload five = read(seven, 5);
  EXPECT_EQ(five.data.find("Foxtrot"), std::string::npos) << five.data;
  EXPECT_NE(five.data.find("--- Страница 5 ---\nEcho"), std::string::npos) << five.data;
  expect_page_reading(five.pages, 5, 7, 5, PageStop::kNone, "five of seven");

  // More pages asked than there are: every page, and nothing is said to be left out.
  expect_page_reading(read({text_page("Alpha"), text_page("Bravo")}, 20).pages, 2, 2, 2,
                      PageStop::kNone, "twenty asked of two");
}

TEST_F(PageReadingTest, PagesWithoutTextBecomePicturesInPageOrder) {
  struct Case {
    const char* what;
    std::vector<PdfPage> pages;
    int asked;
    std::vector<std::string> outline;
  };
  const Case cases[] = {
      {"four scanned pages",
       {scanned(100), scanned(110), scanned(120), scanned(130)},
       4,
       {"text:--- Страница 1 ---", "picture:" + std::to_string(drawn_width_of(100)),
        "text:--- Страница 2 ---", "picture:" + std::to_string(drawn_width_of(110)),
        "text:--- Страница 3 ---", "picture:" + std::to_string(drawn_width_of(120)),
        "text:--- Страница 4 ---", "picture:" + std::to_string(drawn_width_of(130))}},
      {"text and scans mixed",
       {text_page("Alpha"), scanned(100), blank_page(120, 144), text_page("Delta"), scanned(140)},
       5,
       {"text:--- Страница 1 ---", "text:--- Страница 2 ---",
        "picture:" + std::to_string(drawn_width_of(100)), "text:--- Страница 3 ---",
        "picture:" + std::to_string(drawn_width_of(120)), "text:--- Страница 4 ---",
        "text:--- Страница 5 ---", "picture:" + std::to_string(drawn_width_of(140))}},
  };
  for (const Case& c : cases) {
    const service::DocumentPayload payload = read(c.pages, c.asked);
    EXPECT_EQ(payload.type, "image") << c.what;
    EXPECT_EQ(payload.mime_type, "image/png") << c.what;
    EXPECT_TRUE(payload.image.bytes.empty()) << c.what << ": a page is held twice";
    EXPECT_EQ(part_outline_of(payload), c.outline) << c.what;
    expect_page_reading(payload.pages, c.asked, c.asked, c.asked, PageStop::kNone, c.what);
  }
  // A text part holds its page's text after the heading.
  const service::DocumentPayload mixed = read(cases[1].pages, 5);
  EXPECT_EQ(mixed.parts[0].text, "--- Страница 1 ---\nAlpha");

  // One picture and nothing else goes as the one picture it is.
  const service::DocumentPayload single = read({scanned(100)}, 3);
  EXPECT_EQ(single.type, "image");
  EXPECT_TRUE(single.parts.empty());
  EXPECT_EQ(testing::png_size(single.image.bytes).first, drawn_width_of(100));
  expect_page_reading(single.pages, 1, 1, 1, PageStop::kNone, "one scanned page");
}

TEST_F(PageReadingTest, WithoutPagesAskedTheFirstPagesAreReadAsAlwaysAndCounted) {
  const service::DocumentPayload text =
      read({text_page("Alpha"), text_page("Bravo"), text_page("Charlie"), text_page("Delta")}, 0);
  EXPECT_EQ(text.data.find("Страница"), std::string::npos) << text.data;
  EXPECT_EQ(text.data.find("Delta"), std::string::npos) << text.data;
  expect_page_reading(text.pages, 3, 4, 3, PageStop::kNone, "text of four pages");
  const service::DocumentPayload picture = read({scanned(100), scanned(110)}, 0);
  EXPECT_TRUE(picture.parts.empty());
  expect_page_reading(picture.pages, 1, 2, 1, PageStop::kNone, "two scanned pages");
}

TEST_F(PageReadingTest, TextStopsAtWhatTheModelReceivesInThePageItFills) {
  // Four pages of 100 lines of 120 characters each: 12,000 characters a page.
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += std::string(119, static_cast<char>('a' + i % 26)) + ".\n";
  const PdfPage page = text_page(lines, 1400, 2000);
  const service::DocumentPayload payload = read({page, page, page, page}, 4);
  ASSERT_EQ(payload.type, "text");
  EXPECT_EQ(text::count_code_points(payload.data), service::kMaxDocumentChars);
  EXPECT_NE(payload.data.find("--- Страница 3 ---"), std::string::npos);
  EXPECT_EQ(payload.data.find("--- Страница 4 ---"), std::string::npos);
  expect_page_reading(payload.pages, 3, 4, 4, PageStop::kText, "cut in page three");
}

TEST_F(PageReadingTest, ThePicturesTheProviderTakesAndTheirBytesStopTheReading) {
  const std::string path =
      dir_.write("scans.pdf",
                 make_pdf({text_page("Alpha"), scanned(100), scanned(110), scanned(120)}))
          .string();
  intake::WorkerPool workers({.program = kBuiltProgram});
  const service::DocumentPayload two = workers.read_pages(path, ".pdf", {4, 2});
  EXPECT_EQ(part_outline_of(two).size(), 5u);
  expect_page_reading(two.pages, 3, 4, 4, PageStop::kPictureCount, "two pictures taken");
  EXPECT_EQ(two.pages.most_pictures, 2u);

  // The first picture always goes; the next would pass the bytes allowed.
  intake::WorkerPool tight({.program = kBuiltProgram, .page_picture_bytes = 1});
  const service::DocumentPayload one = tight.read_pages(path, ".pdf", {4});
  EXPECT_EQ(part_outline_of(one),
            (std::vector<std::string>{"text:--- Страница 1 ---", "text:--- Страница 2 ---",
                                      "picture:" + std::to_string(drawn_width_of(100))}));
  expect_page_reading(one.pages, 2, 4, 4, PageStop::kPictureBytes, "one picture's bytes");
}

TEST_F(PageReadingTest, OneOrSeveralWorkersDrawTheSamePages) {
  std::vector<PdfPage> pages;
  for (int i = 0; i < 9; ++i) pages.push_back(scanned(100 + 10 * i));
  const std::string path = dir_.write("nine.pdf", make_pdf(pages)).string();
  intake::WorkerPool alone({.program = kBuiltProgram, .workers_per_document = 1});
  intake::WorkerPool together({.program = kBuiltProgram});
  const std::vector<std::string> outline = part_outline_of(alone.read_pages(path, ".pdf", {9}));
  EXPECT_EQ(outline.size(), 18u);
  EXPECT_EQ(part_outline_of(together.read_pages(path, ".pdf", {9})), outline);
  // The workers are back for the next document, read as the first.
  EXPECT_EQ(part_outline_of(together.read_pages(path, ".pdf", {9})), outline);
}

TEST_F(PageReadingTest, APageThatCannotBeDrawnFailsTheDocumentWithThePdfMessage) {
  // 14400 pt square at 150 dpi would be 30000 × 30000 pixels.
  const std::string path =
      dir_.write("huge.pdf",
                 make_pdf({scanned(100), scanned(110), blank_page(14400, 14400), scanned(130)}))
          .string();
  intake::WorkerPool workers({.program = kBuiltProgram});
  for (int round = 0; round < 2; ++round) {
    try {
      workers.read_pages(path, ".pdf", {4});
      ADD_FAILURE() << "no error";
    } catch (const intake::IntakeError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("Ошибка обработки PDF: страница слишком велика", 0),
                0u)
          << error.what();
    }
  }
  // The workers are whole again afterwards.
  EXPECT_EQ(workers
                .read_pages(dir_.write("ok.pdf", make_pdf({scanned(100), scanned(110)})).string(),
                            ".pdf", {2})
                .pages.read,
            2);
}

TEST_F(PageReadingTest, EveryPictureTakesItsShareOfTheBudgetUntilItsPayloadGoes) {
  std::vector<PdfPage> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(scanned(300));
  const std::string path = dir_.write("four.pdf", make_pdf(pages)).string();
  intake::WorkerPool measure({.program = kBuiltProgram});
  size_t bytes = 0;
  for (const service::PayloadPart& part : measure.read_pages(path, ".pdf", {4}).parts) {
    bytes += part.is_picture() ? part.image.bytes.size() : part.text.size();
  }
  // Room for one document's pictures, not for two.
  intake::WorkerPool workers({.program = kBuiltProgram,
                              .payload_budget_bytes = bytes * 3 / 2,
                              .payload_budget_wait = 300ms});
  std::optional<service::DocumentPayload> held = workers.read_pages(path, ".pdf", {4});
  EXPECT_THROW(workers.read_pages(path, ".pdf", {4}), service::ServerBusy);
  held.reset();
  EXPECT_EQ(workers.read_pages(path, ".pdf", {4}).pages.read, 4);
}

TEST_F(PageReadingTest, ACancelledReadingStops) {
  std::stop_source cancel;
  cancel.request_stop();
  intake::WorkerPool workers({.program = kBuiltProgram});
  const std::string path = dir_.write("two.pdf", make_pdf({scanned(100), scanned(110)})).string();
  try {
    workers.read_pages(path, ".pdf", {2}, {}, cancel.get_token());
    ADD_FAILURE() << "no error";
  } catch (const intake::IntakeError& error) {
    EXPECT_STREQ(error.what(), intake::kReadingCancelledMessage);
  }
}

TEST_F(PageReadingTest, ATiffGivesItsFirstPagesAsPictures) {
  const std::string path = write_tiff_stack(dir_, {20, 30, 40});
  service::AIService ai{Json::object()};
  ai.max_pages = 2;
  const service::DocumentPayload two = ai.process_file_for_ai(path);
  EXPECT_EQ(part_outline_of(two),
            (std::vector<std::string>{"text:--- Страница 1 ---", "picture:20",
                                      "text:--- Страница 2 ---", "picture:30"}));
  expect_page_reading(two.pages, 2, 3, 2, PageStop::kNone, "two of a three-page TIFF");
  ai.max_pages = 20;
  EXPECT_EQ(part_outline_of(ai.process_file_for_ai(path)).size(), 6u);
  // Without pages asked a TIFF a provider takes goes as it is stored.
  ai.max_pages = 0;
  EXPECT_EQ(ai.process_file_for_ai(path).image.path, path);
}

}  // namespace
}  // namespace docextract
