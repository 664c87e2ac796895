// What reading a document in a worker costs: a small text PDF read in this process, through a
// started (warm) worker, and through a worker started for it alone (a cold start).
#include <benchmark/benchmark.h>

#include <string>

#include "intake/document_reader.h"
#include "intake/worker_pool.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

constexpr char kProgram[] = DOCEXTRACT_BINARY_DIR "/docextract";

const std::string& small_text_pdf() {
  static const testing::TempDir dir;
  static const std::string path =
      dir.write("card.pdf",
                testing::make_pdf({testing::text_page("INN 7701234567\nKPP 770101001")}))
          .string();
  return path;
}

void BM_SmallTextPdfInProcess(benchmark::State& state) {
  for (auto _ : state) {
    service::DocumentPayload payload = intake::read_parsed_document(small_text_pdf(), ".pdf");
    benchmark::DoNotOptimize(payload.data.data());
  }
}

void read_through(intake::WorkerPool& workers, benchmark::State& state) {
  for (auto _ : state) {
    service::DocumentPayload payload = workers.read(small_text_pdf(), ".pdf");
    benchmark::DoNotOptimize(payload.data.data());
  }
}

void BM_SmallTextPdfWarmWorker(benchmark::State& state) {
  intake::WorkerPool workers({.program = kProgram});
  workers.warm_up();
  read_through(workers, state);
}

// No worker waits: every document starts one (program start, linking, confinement) and ends it.
void BM_SmallTextPdfColdWorker(benchmark::State& state) {
  intake::WorkerPool workers({.program = kProgram, .warm_workers = 0});
  read_through(workers, state);
}

BENCHMARK(BM_SmallTextPdfInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallTextPdfWarmWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallTextPdfColdWorker)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace docextract

BENCHMARK_MAIN();
