// The memory of a document worker between documents: what a drawn page took stays with the
// worker while documents keep coming (the next page reuses it instead of faulting it in), and
// goes back to the system once the worker has waited a while with nothing to read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "intake/worker_limits.h"
#include "intake/worker_main.h"
#include "intake/worker_protocol.h"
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

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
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

}  // namespace
}  // namespace docextract
