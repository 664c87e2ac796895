#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "intake/intake_error.h"
#include "service/ai_service.h"
#include "support/minimal_pdf.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using testing::blank_page;
using testing::drawing_page;
using testing::make_pdf;
using testing::PdfPage;
using testing::TempDir;
using testing::text_page;

const std::string kPdfPrefix = "Ошибка обработки PDF: ";

class PdfPayloadTest : public ::testing::Test {
 protected:
  service::DocumentPayload process(const std::vector<PdfPage>& pages,
                                   const char* name = "doc.pdf") {
    return ai_.process_file_for_ai(dir_.write(name, make_pdf(pages)).string());
  }
  // The message of the error that processing raises, or "" when it succeeds.
  std::string failure(const std::string& bytes) {
    try {
      ai_.process_file_for_ai(dir_.write("bad.pdf", bytes).string());
    } catch (const intake::IntakeError& error) {
      return error.what();
    }
    return "";
  }

  service::AIService ai_{Json::object()};
  TempDir dir_;
};

TEST_F(PdfPayloadTest, TextOnlyOnPageTwoIsReturnedTrimmed) {
  const service::DocumentPayload payload =
      process({blank_page(), text_page("INN 7701234567\nKPP 770101001")}, "Scan.PDF");
  EXPECT_EQ(payload.type, "text");
  EXPECT_EQ(payload.mime_type, "text/plain");
  EXPECT_EQ(payload.file_name, "Scan.PDF");
  EXPECT_EQ(payload.data.rfind("INN 7701234567", 0), 0u) << payload.data;
  EXPECT_NE(payload.data.find("KPP 770101001"), std::string::npos) << payload.data;
  EXPECT_NE(payload.data.back(), '\n');
}

TEST_F(PdfPayloadTest, TextIsCollectedFromTheFirstThreePagesOnly) {
  const service::DocumentPayload payload =
      process({text_page("Alpha"), text_page("Bravo"), text_page("Charlie"), text_page("Delta")});
  ASSERT_EQ(payload.type, "text");
  const size_t alpha = payload.data.find("Alpha");
  const size_t bravo = payload.data.find("Bravo");
  const size_t charlie = payload.data.find("Charlie");
  ASSERT_NE(charlie, std::string::npos) << payload.data;
  EXPECT_LT(alpha, bravo);
  EXPECT_LT(bravo, charlie);
  EXPECT_EQ(payload.data.find("Delta"), std::string::npos) << payload.data;
}

TEST_F(PdfPayloadTest, PagesWithoutTextGiveAPictureOfPageOneAt150Dpi) {
  struct Case {
    const char* what;
    std::vector<PdfPage> pages;
    std::pair<uint32_t, uint32_t> pixels;
  };
  // 595 × 842 pt at 150/72 is 1239.6 × 1754.2 pixels; partly covered pixels count.
  const Case cases[] = {
      {"drawing on A4", {drawing_page()}, {1240, 1755}},
      {"blank-only text", {text_page("    ")}, {1240, 1755}},
      // Text on page four is never read, and only page one is drawn.
      {"text after page three",
       {drawing_page(300, 144), blank_page(), blank_page(), text_page("Late text")},
       {625, 300}},
  };
  for (const auto& c : cases) {
    const service::DocumentPayload payload = process(c.pages);
    EXPECT_EQ(payload.type, "image") << c.what;
    EXPECT_EQ(payload.mime_type, "image/png") << c.what;
    EXPECT_EQ(payload.file_name, "doc.pdf") << c.what;
    EXPECT_EQ(testing::png_size(payload.image.bytes), c.pixels) << c.what;
  }
}

TEST_F(PdfPayloadTest, UnreadableDocumentsFailWithThePdfMessage) {
  const std::pair<const char*, std::string> cases[] = {
      {"no pages", make_pdf({})},
      {"not a PDF", "Это не PDF, а просто текст"},
      {"empty file", ""},
      {"cut short", make_pdf({text_page("Alpha")}).substr(0, 40)},
  };
  for (const auto& [what, bytes] : cases) {
    const std::string message = failure(bytes);
    EXPECT_EQ(message.rfind(kPdfPrefix, 0), 0u) << what << ": " << message;
    EXPECT_GT(message.size(), kPdfPrefix.size()) << what << ": the cause is missing";
  }
  EXPECT_EQ(failure(make_pdf({})), kPdfPrefix + "в документе нет страниц");
}

TEST_F(PdfPayloadTest, MissingFileFailsWithThePdfMessage) {
  try {
    ai_.process_file_for_ai((dir_ / "gone.pdf").string());
    FAIL() << "no error";
  } catch (const intake::IntakeError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind(kPdfPrefix, 0), 0u) << message;
    EXPECT_NE(message.find("gone.pdf"), std::string::npos) << message;
  }
}

TEST_F(PdfPayloadTest, HugePageIsRefusedInsteadOfRendered) {
  // 14400 pt square at 150 dpi would be 30000 × 30000 pixels, 2.7 GB of RGB.
  const auto started = std::chrono::steady_clock::now();
  const std::string message = failure(make_pdf({blank_page(14400, 14400)}));
  EXPECT_EQ(message.rfind(kPdfPrefix + "страница слишком велика", 0), 0u) << message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(PdfPayloadTest, MuPdfPrintsNothingOnTheConsole) {
  // A damaged cross-reference table makes MuPDF repair the file, and warn while doing so.
  std::string damaged = make_pdf({text_page("Alpha")});
  damaged.replace(damaged.find("xref"), 4, "xxxx");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const service::DocumentPayload repaired =
      ai_.process_file_for_ai(dir_.write("d.pdf", damaged).string());
  const std::string broken = failure("%PDF-1.4\n1 0 obj << /Type /Catalog");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(repaired.data, "Alpha");
  EXPECT_EQ(broken.rfind(kPdfPrefix, 0), 0u) << broken;
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST_F(PdfPayloadTest, DocumentsOnSeveralThreadsAtOnce) {
  const auto text_pdf = dir_.write("t.pdf", make_pdf({text_page("Alpha"), text_page("Bravo")}));
  const auto picture_pdf = dir_.write("p.pdf", make_pdf({drawing_page()}));
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        const service::DocumentPayload payload =
            ai_.process_file_for_ai((i % 2 ? picture_pdf : text_pdf).string());
        results[i] = payload.type == "text" ? payload.data : payload.mime_type;
      } catch (const std::exception& error) {
        results[i] = error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < results.size(); ++i) {
    if (i % 2) {
      EXPECT_EQ(results[i], "image/png");
    } else {
      EXPECT_EQ(results[i].rfind("Alpha", 0), 0u) << results[i];
    }
  }
}

}  // namespace
}  // namespace docextract
