// The memory of a document worker between documents: what a drawn page took stays with the
// worker while documents keep coming (the next page reuses it instead of faulting it in) and
// goes back to the system once the worker has waited a while with nothing to read; nothing
// decoded for one document stays for the next; workers of the pool ask for huge pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intake/worker_limits.h"
#include "intake/worker_main.h"
#include "intake/worker_pool.h"
#include "intake/worker_protocol.h"
#include "support/child_processes.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"
#include "sys/channel.h"
#include "sys/child_process.h"
#include "sys/process_limits.h"

namespace docextract {
namespace {

using namespace std::chrono_literals;
using WorkerClock = std::chrono::steady_clock;

constexpr char kRealWorkerProgram[] = DOCEXTRACT_BINARY_DIR "/docextract";
// A page of A4 drawn at 150 dpi holds 6.5 MB of pixels.
constexpr long kDrawnA4PageKb = 6 * 1024;

long status_kb(pid_t pid, const std::string& field) {
  return testing::proc_field_kb(pid, "status", field);
}

// A one-page PDF whose page is a grey scan of A4 at 150 dpi (2.1 MB of pixels once decoded),
// stored uncompressed; `shade` sets its grey.
std::string scanned_a4_pdf(char shade) {
  constexpr int kWidth = 1240;
  constexpr int kHeight = 1754;
  const std::string pixels(static_cast<size_t>(kWidth) * kHeight, shade);
  return testing::assemble_pdf(
      {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</XObject<</Im0 5 0 R>>>>"
       "/Contents 4 0 R>>",
       "<</Length 26>>\nstream\n595 0 0 842 0 0 cm /Im0 Do\nendstream",
       "<</Type/XObject/Subtype/Image/Width " + std::to_string(kWidth) + "/Height " +
           std::to_string(kHeight) + "/ColorSpace/DeviceGray/BitsPerComponent 8/Length " +
           std::to_string(pixels.size()) + ">>\nstream\n" + pixels + "\nendstream"});
}

class RunningWorker {
 public:
  RunningWorker() {
    sys::SocketPair channel = sys::socket_pair();
    sys::SpawnOptions options;
    options.stdin_fd = channel.second.get();
    options.stdout_fd = sys::kNullStream;
    options.own_process_group = true;
    process_.emplace(sys::ChildProcess::spawn(
        kRealWorkerProgram, {std::string(intake::worker_argument(false))}, options));
    channel_ = std::move(channel.first);
  }
  ~RunningWorker() { process_->kill(); }

  pid_t pid() const { return process_->pid(); }

  // Reads the document as a whole and returns the head of the worker's reply.
  intake::WorkerReplyHead read(const std::string& path) {
    EXPECT_EQ(sys::send_all(channel_.get(), intake::encode_request({path, ".pdf"})), 0);
    sys::DeadlineReader reader(channel_.get(), WorkerClock::now() + 120s);
    std::string line;
    EXPECT_EQ(reader.read_line(line, intake::kMaxWorkerHeadBytes), sys::ReadStatus::kOk);
    const std::optional<intake::WorkerReplyHead> head = intake::decode_reply_head(line);
    if (!head) {
      ADD_FAILURE() << "not a reply head: " << line;
      return {};
    }
    std::string body;
    EXPECT_EQ(reader.read_exactly(body, head->size), sys::ReadStatus::kOk);
    return *head;
  }

 private:
  std::optional<sys::ChildProcess> process_;
  sys::Fd channel_;
};

TEST(WorkerMemoryTest, APageDrawnStaysWithTheWorkerUntilItIsIdle) {
  if (sys::kAddressSanitizerBuild) GTEST_SKIP() << "the sanitizer's allocator keeps its own memory";
  testing::TempDir dir;
  const std::string path = dir.write("drawing.pdf", testing::make_pdf({testing::drawing_page()}));
  RunningWorker worker;
  ASSERT_EQ(worker.read(path).outcome, intake::WorkerOutcome::kPayload);
  const auto answered = WorkerClock::now();
  const long kept = status_kb(worker.pid(), "VmRSS");
  // Looked at within the idle time (a stalled machine may look too late).
  if (WorkerClock::now() - answered < intake::kWorkerIdleBeforeReturningMemory / 2) {
    EXPECT_GE(kept, status_kb(worker.pid(), "VmHWM") - 2048)
        << "kB resident right after the page: its memory went back at once";
  }

  // Given back once the worker has waited with nothing to read.
  const auto deadline = WorkerClock::now() + intake::kWorkerIdleBeforeReturningMemory + 30s;
  long idle = status_kb(worker.pid(), "VmRSS");
  while (idle > status_kb(worker.pid(), "VmHWM") - kDrawnA4PageKb &&
         WorkerClock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    idle = status_kb(worker.pid(), "VmRSS");
  }
  EXPECT_LE(idle, status_kb(worker.pid(), "VmHWM") - kDrawnA4PageKb)
      << "kB resident after waiting idle (peak " << status_kb(worker.pid(), "VmHWM") << " kB)";
}

TEST(WorkerMemoryTest, ScansReadOneAfterAnotherDoNotGrowTheWorker) {
  if (sys::kAddressSanitizerBuild) GTEST_SKIP() << "the sanitizer's allocator keeps its own memory";
  testing::TempDir dir;
  RunningWorker worker;
  long after_second = 0;
  for (int document = 1; document <= 8; ++document) {
    const std::string path = dir.write("scan" + std::to_string(document) + ".pdf",
                                       scanned_a4_pdf(static_cast<char>(100 + document)));
    ASSERT_EQ(worker.read(path).outcome, intake::WorkerOutcome::kPayload) << document;
    if (document == 2) after_second = status_kb(worker.pid(), "VmHWM");
  }
  // Each scan decodes to 2.1 MB: six more kept would be 12.6 MB.
  EXPECT_LE(status_kb(worker.pid(), "VmHWM"), after_second + 2048)
      << "kB at the peak after eight scans, against " << after_second << " kB after two";
}

TEST(WorkerMemoryTest, WorkersOfThePoolAskForHugePages) {
  if (sys::kAddressSanitizerBuild) GTEST_SKIP() << "the sanitizer's allocator keeps its own memory";
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(setting, modes);
  if (modes.find("[never]") != std::string::npos || modes.empty()) {
    GTEST_SKIP() << "transparent huge pages are off here";
  }
  testing::TempDir dir;
  const std::string path = dir.write("scan.pdf", scanned_a4_pdf('\x60'));
  intake::WorkerPool workers({.program = kRealWorkerProgram, .warm_workers = 1});
  ASSERT_EQ(workers.read(path, ".pdf").type, "image");
  // The worker that read it waits for the next document, its heap still in place.
  long huge_kb = 0;
  for (const pid_t pid : testing::children_of_this_process()) {
    huge_kb += std::max(0L, testing::proc_field_kb(pid, "smaps_rollup", "AnonHugePages"));
  }
  EXPECT_GT(huge_kb, 0) << "no worker's memory is in huge pages";
}

}  // namespace
}  // namespace docextract
