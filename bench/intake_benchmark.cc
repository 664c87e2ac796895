// Time of service::AIService::process_file_for_ai for the three costly kinds of input.
#include <benchmark/benchmark.h>

#include <string>

#include "service/ai_service.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using testing::make_pdf;
using testing::TempDir;

// Both the size of the generated file and the bytes per iteration reported for it, so the
// throughput figure holds only while the two agree.
constexpr size_t kImageBytes = 20 * 1024 * 1024;

// Inputs are written once, on first use, into a folder that lives as long as the process.
const TempDir& inputs() {
  static const TempDir dir;
  return dir;
}

std::string large_image() {
  // The static initializer runs once, so repeated calls by the benchmark library reuse the file.
  // The fixed seed gives the same bytes in every process.
  static const std::string path = [] {
    std::string bytes(kImageBytes, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    return inputs().write("large.jpg", bytes).string();
  }();
  return path;
}

std::string text_pdf() {
  static const std::string path =
      inputs()
          .write("text.pdf", make_pdf({testing::text_page("INN 7701234567\nKPP 770101001"),
                                       testing::text_page("Bank: Example Bank\nBIK 044525225"),
                                       testing::text_page("Director: Ivanov I. I.")}))
          .string();
  return path;
}

std::string textless_pdf() {
  static const std::string path =
      inputs().write("scan.pdf", make_pdf({testing::drawing_page()})).string();
  return path;
}

// `bytes` is the input size for a throughput figure; 0 leaves that figure out. The service is
// built outside the loop, so only the processing and the release of each payload are timed.
void run(benchmark::State& state, const std::string& path, size_t bytes) {
  const service::AIService ai(Json::object());
  for (auto _ : state) {
    service::DocumentPayload payload = ai.process_file_for_ai(path);
    // Marks the result as used, so that the optimizer cannot drop the work that produced it.
    benchmark::DoNotOptimize(payload.data.data());
  }
  if (bytes > 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The path argument is evaluated before `run` starts its loop, so creating the input on first use
// stays out of the timing.
void BM_ImagePayload20MB(benchmark::State& state) { run(state, large_image(), kImageBytes); }
void BM_TextPdfPayload3Pages(benchmark::State& state) { run(state, text_pdf(), 0); }
void BM_TextlessPdfRendered(benchmark::State& state) { run(state, textless_pdf(), 0); }

BENCHMARK(BM_ImagePayload20MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPdfPayload3Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextlessPdfRendered)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace docextract

BENCHMARK_MAIN();
