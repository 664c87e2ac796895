// Wall time and peak resident memory of reading a scanned PDF of many pages page by page,
// against reading one page at a time (the first page drawn, as a document read without a
// number of pages is). One way of reading per process, so that each peak is its own: this
// process holds the pictures for the model; the largest worker draws the pages.
//
//   page_reading_peak single [PAGES]      a PDF of one such page, PAGES times one after another
//   page_reading_peak sequential [PAGES]  PAGES pages, drawn by one worker
//   page_reading_peak parallel [PAGES]    PAGES pages, drawn by two workers at once
//
// The PDF: PAGES pages (10 by default) of A4, each a grey scan at 150 dpi of lines of
// word-like strokes (as a scanned typed page looks), no text layer.
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "intake/worker_pool.h"
#include "peak_rss.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

constexpr char kProgram[] = DOCEXTRACT_BINARY_DIR "/docextract";
constexpr int kWidth = 1240;  // A4 at 150 dpi
constexpr int kHeight = 1754;

std::string deflate(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 6);
  out.resize(size);
  return out;
}

// A grey page of typed lines: dark word-sized strokes with gaps, a little paper noise.
std::string scanned_page(unsigned seed) {
  std::mt19937 random(seed);
  std::string pixels(static_cast<size_t>(kWidth) * kHeight, '\0');
  for (char& pixel : pixels) pixel = static_cast<char>(235 + random() % 12);
  for (int line = 120; line + 22 < kHeight - 120; line += 34) {
    for (int x = 110; x < kWidth - 110;) {
      const int word = 30 + static_cast<int>(random() % 90);
      for (int y = line; y < line + 22; ++y) {
        for (int dx = 0; dx < word && x + dx < kWidth - 110; ++dx) {
          if (random() % 3 != 0) pixels[static_cast<size_t>(y) * kWidth + x + dx] = 30;
        }
      }
      x += word + 14;
    }
  }
  return deflate(pixels);
}

std::string scanned_pdf(int pages) {
  std::vector<std::string> objects = {"<</Type/Catalog/Pages 2 0 R>>", ""};
  std::string kids;
  for (int page = 0; page < pages; ++page) {
    const int first = static_cast<int>(objects.size()) + 1;  // page, contents, image
    kids += std::to_string(first) + " 0 R ";
    const std::string contents = "595 0 0 842 0 0 cm /Im0 Do";
    const std::string image = scanned_page(static_cast<unsigned>(page + 1));
    objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</XObject<</Im0 " +
                      std::to_string(first + 2) + " 0 R>>>>/Contents " + std::to_string(first + 1) +
                      " 0 R>>");
    objects.push_back("<</Length " + std::to_string(contents.size()) + ">>\nstream\n" + contents +
                      "\nendstream");
    objects.push_back("<</Type/XObject/Subtype/Image/Width " + std::to_string(kWidth) + "/Height " +
                      std::to_string(kHeight) +
                      "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/FlateDecode/Length " +
                      std::to_string(image.size()) + ">>\nstream\n" + image + "\nendstream");
  }
  objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
  return testing::assemble_pdf(objects);
}

rusage children_usage() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage;
}

double seconds_of(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

}  // namespace
}  // namespace docextract

int main(int argc, char** argv) {
  using namespace docextract;
  const std::string mode = argc > 1 ? argv[1] : "";
  const int pages = argc > 2 ? std::atoi(argv[2]) : 10;
  if ((mode != "single" && mode != "sequential" && mode != "parallel") || pages < 1 ||
      pages > service::kMaxPages) {
    std::fprintf(stderr, "usage: %s single|sequential|parallel [PAGES 1-20]\n", argv[0]);
    return 2;
  }
  testing::TempDir dir;
  const std::string path =
      dir.write("scan.pdf", scanned_pdf(mode == "single" ? 1 : pages)).string();
  const std::string card =
      dir.write("card.pdf", testing::make_pdf({testing::text_page("INN 7701234567")})).string();
  const long before = peak_rss_kb();
  size_t picture_bytes = 0;
  int read = 0;
  std::chrono::duration<double> took{};
  {
    intake::WorkerPool workers(
        {.program = kProgram, .workers_per_document = mode == "parallel" ? size_t{2} : size_t{1}});
    workers.warm_up();
    // A small reading first, so that the workers have started.
    (void)workers.read(card, ".pdf");
    const auto started = std::chrono::steady_clock::now();
    if (mode == "single") {
      for (int i = 0; i < pages; ++i) {
        const service::DocumentPayload payload = workers.read(path, ".pdf");
        picture_bytes += payload.image.bytes.size();
        ++read;
      }
    } else {
      const service::DocumentPayload payload = workers.read_pages(path, ".pdf", {pages});
      for (const service::PayloadPart& part : payload.parts) {
        picture_bytes += part.image.bytes.size();
      }
      read = payload.pages.read;
    }
    took = std::chrono::steady_clock::now() - started;
  }
  // The workers have ended with their owner: their processor time and peak are known.
  const rusage workers_usage = children_usage();
  std::printf(
      "%s, %d pages: %.3f s, %d pages read, %.1f MB of pictures; workers' processor "
      "time %.2f s; peak RSS %.1f MB (%.1f MB before), largest worker %.1f MB\n",
      mode.c_str(), pages, took.count(), read, picture_bytes / 1048576.0,
      seconds_of(workers_usage.ru_utime) + seconds_of(workers_usage.ru_stime),
      peak_rss_kb() / 1024.0, before / 1024.0, workers_usage.ru_maxrss / 1024.0);
  return 0;
}
